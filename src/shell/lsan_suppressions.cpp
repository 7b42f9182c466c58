// Built into the desktop programs only under AddressSanitizer. The GUI stack (fontconfig, D-Bus,
// GLib, JavaScriptCore) keeps allocations alive until the process exits by design; those are
// not leaks of ours, so the leak checker is told to pass over allocations made inside them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libjavascriptcoregtk-4.0.so\n";
}
