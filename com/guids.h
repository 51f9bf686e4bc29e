// 128-bit interface identifiers. The three integer fields are stored in
// the machine's byte order, Data4 in written order, 16 bytes in all.
#ifndef LX_COM_GUIDS_H
#define LX_COM_GUIDS_H

#include <cstdint>

struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

static_assert(sizeof(_GUID) == 16, "identifiers are exchanged as 16 raw bytes");

// Two identifiers are equal when all 16 bytes are equal.
bool IsEqualGUID(const _GUID& a, const _GUID& b);
inline bool operator==(const _GUID& a, const _GUID& b) { return IsEqualGUID(a, b); }
inline bool operator!=(const _GUID& a, const _GUID& b) { return !IsEqualGUID(a, b); }

extern const _GUID IID_IUnknown;
extern const _GUID IID_IMalloc;
extern const _GUID IID_IVKABuffer;
extern const _GUID IID_IVKAFileObject;
extern const _GUID IID_IVKAFileResponse;
extern const _GUID IID_IQVFileDeArchiveResponse;
extern const _GUID IID_IQVFileArchive;
extern const _GUID IID_IQVStreamableObj;
extern const _GUID IID_IQVObjOutStream;
extern const _GUID IID_IQVObjInStream;

#endif
