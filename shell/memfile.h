// QVMemFile: the payload bytes held in memory, seen as a read-only file
// object. Every operation completes through the response before it
// returns; each read also reports the share consumed to the shell, whose
// refusal stops the extraction.
#ifndef LX_SHELL_MEMFILE_H
#define LX_SHELL_MEMFILE_H

#include <stdint.h>

#include "com/interfaces.h"

class CLXBuffer;
class XQVSetupShellApp;

class QVMemFile final : public IVKAFileObject {
public:
    // data is not copied and must stay valid until the last Read; app may
    // be null.
    QVMemFile(const unsigned char* data, uint32_t size, XQVSetupShellApp* app);
    QVMemFile(const QVMemFile&) = delete;
    QVMemFile& operator=(const QVMemFile&) = delete;

    LXRESULT QueryInterface(const _GUID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    LXRESULT Init(uint32_t accessFlags, IVKAFileResponse* response) override;
    LXRESULT GetFilename(const char*& name) override;
    LXRESULT Close() override;
    LXRESULT Read(uint32_t count) override;
    LXRESULT Write(IVKABuffer* data) override;
    LXRESULT Seek(uint32_t offset, int32_t relative) override;
    LXRESULT Advise(uint32_t flags) override;

private:
    ~QVMemFile();

    // Share of the payload consumed, 0..100.
    uint16_t Percent() const;
    // A buffer for the next read: one of the last few delivered when no
    // one else holds it any more, else a new one; null when out of memory.
    CLXBuffer* TakeBuffer();

    static const int CACHED_BUFFERS = 4;

    int32_t m_lRefCount;
    IVKAFileResponse* m_pResponse;
    uint32_t m_ulSize;
    uint32_t m_ulPos;
    XQVSetupShellApp* m_pApp;
    const unsigned char* m_pData;
    CLXBuffer* m_pBuffers[CACHED_BUFFERS];
    int m_nNextBuffer;
};

#endif
