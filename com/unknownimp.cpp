/*
 * Implements the reference counting and interface lookup that component classes inherit, plus the
 * separate non-delegating IUnknown used for aggregation. A standalone object counts in m_lRefCount
 * and deletes itself when Release brings that count to 0. Once Attach gives it an outer object,
 * QueryInterface, AddRef and Release on every face forward to that outer object. The
 * CAggregateImpl the outer object holds then keeps its own count and deletes the inner object
 * along with itself. Creation runs FinalConstruct under a temporary reference, then Attach sets
 * m_pIdentity to the pointer handed to the creator.
 */
#include "com/unknownimp.h"

// m_pIdentity starts as the object itself; Attach later replaces it with the aggregate or with the
// IUnknown that QueryInterface answers.
CUnknownIMP::CUnknownIMP() : m_lRefCount(0), m_pOuterUnknown(nullptr), m_pIdentity(this) {}

CUnknownIMP::~CUnknownIMP() = default;

LXRESULT CUnknownIMP::QueryInterface(const _GUID& iid, void** out)
{
    if (m_pOuterUnknown)
        return m_pOuterUnknown->QueryInterface(iid, out);
    return _ActualQI(iid, out);
}

uint32_t CUnknownIMP::AddRef()
{
    if (m_pOuterUnknown)
        return m_pOuterUnknown->AddRef();
    return ActualAddRef();
}

uint32_t CUnknownIMP::Release()
{
    if (m_pOuterUnknown)
        return m_pOuterUnknown->Release();
    return ActualRelease();
}

uint32_t CUnknownIMP::ActualAddRef()
{
    return static_cast<uint32_t>(++m_lRefCount);
}

uint32_t CUnknownIMP::ActualRelease()
{
    // Pre-decrement: a count of 2 returns 1 and the object lives on; only a count reaching 0 goes
    // on to FinalRelease and deletion.
    if (--m_lRefCount > 0)
        return static_cast<uint32_t>(m_lRefCount);
    // A FinalRelease that hands out and drops a reference must not bring
    // the object here a second time.
    m_lRefCount = 1;
    FinalRelease();
    delete this;
    return 0;
}

LXRESULT CUnknownIMP::FinalConstruct()
{
    return LXR_OK;
}

void CUnknownIMP::FinalRelease() {}

LXRESULT CUnknownIMP::RunFinalConstruct(CUnknownIMP* obj)
{
    // The hook may hand out and drop references without destroying the
    // object.
    ++obj->m_lRefCount;
    LXRESULT result = obj->FinalConstruct();
    --obj->m_lRefCount;
    // Only negative results count as failures; a positive code such as LXR_END_OF_DATA still ends
    // in LXR_OK.
    if (result < 0) {
        // A failed FinalConstruct is deleted directly, without FinalRelease, unlike the Discard
        // path.
        delete obj;
        return result;
    }
    return LXR_OK;
}

LXRESULT CUnknownIMP::Attach(CUnknownIMP* obj, IUnknown* outer, IUnknown** out)
{
    if (outer) {
        // Aggregated: the outer object gets a new CAggregateImpl counted up to 1. From here on,
        // the inner object's own IUnknown calls reach outer, which is not counted up.
        CAggregateImpl* aggregate = new (std::nothrow) CAggregateImpl(obj);
        if (!aggregate) {
            Discard(obj);
            return LXR_OUT_OF_MEMORY;
        }
        obj->m_pOuterUnknown = outer;
        obj->m_pIdentity = aggregate;
        aggregate->AddRef();
    } else {
        void* identity = nullptr;
        // Standalone: this QueryInterface goes through _ActualQI and counts the object from 0 to
        // 1, which is the caller's one reference.
        LXRESULT result = obj->QueryInterface(IID_IUnknown, &identity);
        if (result != LXR_OK) {
            Discard(obj);
            return result;
        }
        obj->m_pIdentity = static_cast<IUnknown*>(identity);
    }
    *out = obj->m_pIdentity;
    return LXR_OK;
}

void CUnknownIMP::Discard(CUnknownIMP* obj)
{
    obj->FinalRelease();
    delete obj;
}

LXRESULT CUnknownIMP::Answer(IUnknown* face, void* pointer, void** out)
{
    // The count moves through face, so an aggregated object counts the outer object up; pointer
    // may be a different face, such as the CUnknownIMP part for IID_IUnknown.
    face->AddRef();
    *out = pointer;
    return LXR_OK;
}

CAggregateImpl::CAggregateImpl(CUnknownIMP* inner) : m_lRefCount(0), m_pInner(inner) {}

CAggregateImpl::~CAggregateImpl()
{
    delete m_pInner;
}

LXRESULT CAggregateImpl::QueryInterface(const _GUID& iid, void** out)
{
    // Calls _ActualQI directly instead of QueryInterface, which would forward back to the outer
    // object and loop.
    return m_pInner->_ActualQI(iid, out);
}

uint32_t CAggregateImpl::AddRef()
{
    return static_cast<uint32_t>(++m_lRefCount);
}

uint32_t CAggregateImpl::Release()
{
    if (--m_lRefCount > 0)
        return static_cast<uint32_t>(m_lRefCount);
    delete this;
    return 0;
}
