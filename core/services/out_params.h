// The other half of an exported call's result: its out-parameters. Each is
// set to none on entry, before any check that can fail, and filled only on
// success, so that a caller never reads back what it left there after a
// failure. In/out parameters (a capacity in, a size out; a cursor) are inputs
// too and are not cleared.
#ifndef VXCOM_CORE_SERVICES_OUT_PARAMS_H
#define VXCOM_CORE_SERVICES_OUT_PARAMS_H

namespace vx {

// Sets every out-parameter given to its none value: 0, the null pointer, the
// null handle ({null, 0}, as g_vxNullHandle) or a zero-filled record. A null
// one is passed over; the call's own check refuses it as before.
template <typename... T>
inline void set_none(T *...out) {
  ((out != nullptr ? static_cast<void>(*out = T{}) : static_cast<void>(0)), ...);
}

}  // namespace vx

#endif  // VXCOM_CORE_SERVICES_OUT_PARAMS_H
