// Calls an interface operation by its slot number, the way a separately
// built library does: through the object's table of operations, without
// the C++ declaration of the interface.
#ifndef LX_TESTS_COM_SLOTCALL_H
#define LX_TESTS_COM_SLOTCALL_H

// Slot numbers count from 1 (QueryInterface). The object pointer travels
// as the hidden first argument; references travel as pointers.
template <class R, class... A>
R CallSlot(void* face, int slot, A... args)
{
    using Operation = R (*)(void*, A...);
    void** table = *static_cast<void***>(face);
    return reinterpret_cast<Operation>(table[slot - 1])(face, args...);
}

#endif
