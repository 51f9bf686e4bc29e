/*
 * All behaviour comes from the core, with keys compared byte for byte.
 */
#include "foundation/lxmapss.h"

CLXMapStringToString::CLXMapStringToString(int blockSize) : CLXMapCore(blockSize)
{
}
