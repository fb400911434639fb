#include "process_tuning.h"

#include <EGL/egl.h>
#include <glib.h>
#include <jsc/jsc.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "gtk/render_node.h"
#include "quorin/platform/linux/linux_platform.h"

// GnuTLS comes into the program only under libcurl (for LDAP and RTMP, which the program never
// uses; its own requests go over OpenSSL). The library's hook for programs that do not want its
// set-up at load skips that set-up and the pages it brings in; whatever does use the library
// initialises it itself.
extern "C" [[gnu::visibility("default")]] int _gnutls_global_init_skip() { return 1; }

namespace quorin::platform::linux_desktop {

namespace {

// WebKit opens an EGL display in this process even when nothing here draws with GL, and that maps
// the software GL driver with its shader compiler (about 20 MiB). The EGL library reads its list of
// drivers once, at its first call: make that call with the list empty, then remove the variable so
// that the web process, which needs EGL, still finds the driver. A list the user chose is left alone.
void keep_gl_driver_out_of_this_process() {
  static constexpr const char* kVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
  if (g_getenv(kVendorFiles) || g_getenv("__EGL_VENDOR_LIBRARY_DIRS")) return;
  g_setenv(kVendorFiles, "/dev/null", TRUE);
  eglGetDisplay(EGL_DEFAULT_DISPLAY);
  g_unsetenv(kVendorFiles);
}

// Start-up runs through most of the program's own code once (every file's initialisers, every
// area's set-up), and those pages then stay mapped though the idle program never runs them again.
// They are unmapped and stay in the page cache; whatever runs later maps its pages again from
// there. Only whole pages of the segments nothing writes: a written page (relocations) would be
// read back from the file and lose what was written.
void unmap_startup_code() {
  dl_iterate_phdr(
      +[](dl_phdr_info* info, std::size_t, void*) -> int {
        const auto page = static_cast<ElfW(Addr)>(::sysconf(_SC_PAGESIZE));
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W)) continue;
          const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
          const ElfW(Addr) first = (start + page - 1) / page * page;
          const ElfW(Addr) end = (start + segment.p_filesz) / page * page;
          if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
        }
        return 1;  // the first entry is the program; the libraries are shared with other programs
      },
      nullptr);
}

}  // namespace

void prepare_web_engine() {
  // The pages' scripts are short event handlers that never run long enough to gain from the
  // optimising JavaScript compilers, and those take 8 MiB in the web process; the baseline one
  // stays.
  g_setenv("JSC_useDFGJIT", "false", FALSE);
  // This process's own script engine only turns the pages' messages into values and back and runs
  // no script: it needs no compiler at all (0.7 MiB less at idle). The web process keeps its own.
  jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
  // A heap per thread keeps each thread's freed memory apart; this process and the web engine's
  // run dozens of mostly idle threads, and two heaps serve them.
  if (!g_getenv("MALLOC_ARENA_MAX")) {
    g_setenv("MALLOC_ARENA_MAX", "2", TRUE);
    mallopt(M_ARENA_MAX, 2);
  }
  if (has_render_node()) return;
  // Software painting draws nothing with GL: GTK need not probe GLX at start (which loads the
  // software GL driver into this process), nor WebKit prepare its GPU buffer renderer.
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  keep_gl_driver_out_of_this_process();
}

void release_startup_memory() {
  malloc_trim(0);
  unmap_startup_code();
}

}  // namespace quorin::platform::linux_desktop
