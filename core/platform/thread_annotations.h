// Clang's thread-safety attributes under the library's names: what a lock
// guards (VX_GUARDED_BY), what a function needs held (VX_REQUIRES), takes
// (VX_ACQUIRE) or gives up (VX_RELEASE). Clang checks them with
// -Wthread-safety, which the build turns on under clang; other compilers see
// nothing.
#ifndef VXCOM_CORE_PLATFORM_THREAD_ANNOTATIONS_H
#define VXCOM_CORE_PLATFORM_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define VX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VX_THREAD_ANNOTATION(x)
#endif

#define VX_CAPABILITY(x) VX_THREAD_ANNOTATION(capability(x))
#define VX_SCOPED_CAPABILITY VX_THREAD_ANNOTATION(scoped_lockable)
#define VX_GUARDED_BY(x) VX_THREAD_ANNOTATION(guarded_by(x))
#define VX_PT_GUARDED_BY(x) VX_THREAD_ANNOTATION(pt_guarded_by(x))
#define VX_REQUIRES(...) VX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VX_ACQUIRE(...) VX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VX_TRY_ACQUIRE(...) VX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VX_RELEASE(...) VX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VX_EXCLUDES(...) VX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VX_ASSERT_CAPABILITY(x) VX_THREAD_ANNOTATION(assert_capability(x))
#define VX_NO_THREAD_SAFETY_ANALYSIS VX_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // VXCOM_CORE_PLATFORM_THREAD_ANNOTATIONS_H
