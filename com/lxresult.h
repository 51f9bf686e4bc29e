// Result codes of every component operation. The values follow the COM
// result layout: bit 31 marks a failure, bits 16..30 carry the facility.
#ifndef LX_COM_LXRESULT_H
#define LX_COM_LXRESULT_H

#include <cstdint>

typedef int32_t LXRESULT;

constexpr LXRESULT LXR_OK = 0x00000000;
// Not a failure: the source has no more data.
constexpr LXRESULT LXR_END_OF_DATA = 0x00040042;
constexpr LXRESULT LXR_NOT_IMPLEMENTED = static_cast<LXRESULT>(0x80004001u);
constexpr LXRESULT LXR_NO_INTERFACE = static_cast<LXRESULT>(0x80004002u);
constexpr LXRESULT LXR_NULL_POINTER = static_cast<LXRESULT>(0x80004003u);
constexpr LXRESULT LXR_FAIL = static_cast<LXRESULT>(0x80004005u);
constexpr LXRESULT LXR_OPEN_FAILED = static_cast<LXRESULT>(0x80040008u);
constexpr LXRESULT LXR_UNEXPECTED = static_cast<LXRESULT>(0x80040009u);
constexpr LXRESULT LXR_ABORT = static_cast<LXRESULT>(0x8004000Du);
constexpr LXRESULT LXR_INVALID_FILE = static_cast<LXRESULT>(0x80040081u);
// A cancellation requested by the user or the engine, not an error.
constexpr LXRESULT LXR_CANCELLED = static_cast<LXRESULT>(0x80040088u);
constexpr LXRESULT LXR_WRITE_FAILED = static_cast<LXRESULT>(0x8004008Au);
constexpr LXRESULT LXR_ACCESS_DENIED = static_cast<LXRESULT>(0x80070005u);
constexpr LXRESULT LXR_OUT_OF_MEMORY = static_cast<LXRESULT>(0x8007000Eu);

#endif
