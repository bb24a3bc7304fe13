// The font and drawing libraries keep process-wide caches that live until exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libharfbuzz\nleak:libglib\n";
}
