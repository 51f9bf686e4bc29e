// CLXMapStringToString: chained hash map from text to text. Association
// records come from CLXPlex blocks and are recycled through a free list;
// the table never grows or rehashes.
#ifndef LX_FOUNDATION_LXMAPSS_H
#define LX_FOUNDATION_LXMAPSS_H

#include "foundation/lxmapcore.h"
#include "foundation/lxstring.h"

class CLXMapStringToString : public CLXMapCore<CLXMapStringToString, CLXString> {
public:
    explicit CLXMapStringToString(int blockSize = 10);
};

#endif
