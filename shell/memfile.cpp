/*
 * Presents an in-memory payload as a read-only file object. Init registers the response that Read,
 * Seek and Close report to before they return. Read hands out consecutive slices in buffers from a
 * four-slot ring and passes the share read to the shell app.
 */
#include "shell/memfile.h"

#include <new>

#include "com/guids.h"
#include "com/lxbuffer.h"
#include "shell/xsetapp.h"

namespace {

// The largest position whose product with 100 fits in 32 bits.
const uint32_t MAX_EXACT_PERCENT_POS = 42949671;

}  // namespace

QVMemFile::QVMemFile(const unsigned char* data, uint32_t size, XQVSetupShellApp* app)
    : m_lRefCount(0),
      m_pResponse(nullptr),
      m_ulSize(size),
      m_ulPos(0),
      m_pApp(app),
      m_pData(data),
      m_pBuffers(),
      m_nNextBuffer(0) {}

QVMemFile::~QVMemFile() {
    if (m_pResponse) m_pResponse->Release();
    for (CLXBuffer* buffer : m_pBuffers) {
        if (buffer) buffer->Release();
    }
}

CLXBuffer* QVMemFile::TakeBuffer() {
    // The reader keeps a delivered buffer until it has inflated it, a read
    // or two later.
    CLXBuffer*& slot = m_pBuffers[m_nNextBuffer];
    m_nNextBuffer = (m_nNextBuffer + 1) % CACHED_BUFFERS;
    // Each slot keeps one reference, so AddRef returning 2 means nobody else holds the buffer; the
    // probe is undone and the buffer reused.
    if (slot && slot->AddRef() == 2) {
        slot->Release();
        return slot;
    }
    // Still held elsewhere: drop the probe and the slot's reference, leaving the buffer to its
    // holder.
    if (slot) {
        slot->Release();
        slot->Release();
    }
    slot = new (std::nothrow) CLXBuffer;
    if (slot) slot->AddRef();
    return slot;
}

LXRESULT QVMemFile::QueryInterface(const _GUID& iid, void** out) {
    if (iid == IID_IUnknown || iid == IID_IVKAFileObject) {
        *out = static_cast<IVKAFileObject*>(this);
        AddRef();
        return LXR_OK;
    }
    *out = nullptr;
    return LXR_NO_INTERFACE;
}

uint32_t QVMemFile::AddRef() { return uint32_t(++m_lRefCount); }

uint32_t QVMemFile::Release() {
    if (--m_lRefCount > 0) return uint32_t(m_lRefCount);
    delete this;
    return 0;
}

LXRESULT QVMemFile::Init(uint32_t accessFlags, IVKAFileResponse* response) {
    // Calls without the lowest flag bit are refused. The new response is referenced before the old
    // one is released, so passing the same one again is harmless.
    if (!(accessFlags & 1)) return LXR_UNEXPECTED;
    if (response) response->AddRef();
    if (m_pResponse) m_pResponse->Release();
    m_pResponse = response;
    if (m_pResponse) m_pResponse->InitDone(LXR_OK);
    return LXR_OK;
}

LXRESULT QVMemFile::GetFilename(const char*&) { return LXR_UNEXPECTED; }

LXRESULT QVMemFile::Close() {
    if (!m_pResponse) return LXR_OK;
    IVKAFileResponse* response = m_pResponse;
    // Cleared before CloseDone, so a call made from inside it finds the file closed.
    m_pResponse = nullptr;
    response->CloseDone(LXR_OK);
    response->Release();
    return LXR_OK;
}

uint16_t QVMemFile::Percent() const {
    // Read calls this only with a nonzero size. Up to the limit, pos * 100 fits in 32 bits. Beyond
    // it, size exceeds 42949671, so size / 100 is nonzero: size 50,000,000 at its end gives
    // 50,000,000 / 500,000 = 100.
    if (m_ulPos <= MAX_EXACT_PERCENT_POS) return uint16_t(m_ulPos * 100 / m_ulSize);
    return uint16_t(m_ulPos / (m_ulSize / 100));
}

LXRESULT QVMemFile::Read(uint32_t count) {
    if (count > m_ulSize - m_ulPos) count = m_ulSize - m_ulPos;
    if (count == 0) {
        if (m_pResponse) m_pResponse->ReadDone(LXR_END_OF_DATA, nullptr);
        return LXR_END_OF_DATA;
    }
    CLXBuffer* buffer = TakeBuffer();
    if (!buffer || buffer->Set(m_pData + m_ulPos, count) != LXR_OK) return LXR_OUT_OF_MEMORY;
    buffer->AddRef();
    m_ulPos += count;
    LXRESULT status = LXR_OK;
    // A refusal still delivers the buffer, flagged LXR_CANCELLED, and that status is returned
    // whatever ReadDone answers.
    if (m_pApp && !m_pApp->SetProgress(Percent())) status = LXR_CANCELLED;
    LXRESULT result = m_pResponse ? m_pResponse->ReadDone(status, buffer) : LXR_OK;
    buffer->Release();
    return status == LXR_CANCELLED ? LXR_CANCELLED : result;
}

LXRESULT QVMemFile::Write(IVKABuffer*) { return LXR_UNEXPECTED; }

LXRESULT QVMemFile::Seek(uint32_t offset, int32_t relative) {
    // Worked out in 64 bits so that a relative seek cannot wrap back inside.
    const uint64_t target = relative ? uint64_t(offset) + m_ulPos : offset;
    // Past the end, SeekDone gets LXR_FAIL and the position stays, yet the call returns LXR_OK;
    // the end itself is a valid target.
    const bool inside = target <= m_ulSize;
    if (inside) m_ulPos = uint32_t(target);
    if (m_pResponse) m_pResponse->SeekDone(inside ? LXR_OK : LXR_FAIL);
    return LXR_OK;
}

LXRESULT QVMemFile::Advise(uint32_t) { return LXR_UNEXPECTED; }
