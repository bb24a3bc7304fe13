# make run   build the container and run it on its bundled sample application
# make test  build everything with AddressSanitizer + UndefinedBehaviorSanitizer and run every test
# make bench build optimised and run the benchmarks
# make gcc   build the product with the system's default compiler (GCC), without tests
# make tsan  build the audio, SIP and container test programs with ThreadSanitizer and run them
# make fuzz  build the sanitizer tree and run every fuzz target for FUZZ_SECONDS (600) each
# make install PREFIX=/usr/local [DESTDIR=/stage]  build optimised for PREFIX and install there
# make deb   build the Debian package build/deb/vyrcc_<version>_<arch>.deb
# One job per core, but no more than one per GiB of available memory: the sanitizer build's
# compiles and links take several hundred MiB each, and a killed compiler fails the build.
CORES := $(shell nproc)
MEM_JOBS := $(shell awk '/^MemAvailable:/ { j = int($$2 / 1048576); print (j < 1 ? 1 : j) }' /proc/meminfo)
JOBS ?= $(shell echo $$(( $(CORES) < $(MEM_JOBS) ? $(CORES) : $(MEM_JOBS) )))
# The first pass builds all it can; a step that died without a compiler message (killed under
# memory pressure) gets one more try, one job at a time, and a real error fails again on its own.
BUILD = cmake --build $(1) $(2) -j $(JOBS) -- -k 0 || cmake --build $(1) $(2) -j 1
CC := clang
CXX := clang++
# Compiler caching keyed on paths relative to the checkout, so another clone reuses the cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
RUN_DIR := build/release
TEST_DIR := build/test

.PHONY: deps run test bench gcc fuzz tsan install deb configure-release configure-test clean
FUZZ_SECONDS ?= 600

deps:
	@bash scripts/install-deps.sh

configure-release: deps
	@cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=$(CC) -DCMAKE_CXX_COMPILER=$(CXX) -DVYR_SANITIZE=OFF >/dev/null

configure-test: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=$(CC) -DCMAKE_CXX_COMPILER=$(CXX) -DVYR_SANITIZE=ON -DVYR_FUZZ_SECONDS=20 >/dev/null

run: configure-release
	@$(call BUILD,$(RUN_DIR),--target vyrcc)
	@bash scripts/run-sample.sh $(RUN_DIR)

# A local that a callback or a live collection still refers to after its function returned is
# reported (ASan leaves that check off by default): the optimised build reuses such a place at
# once, and reads or writes through it there, where the checking build's stack kept it intact.
test: configure-test
	@$(call BUILD,$(TEST_DIR),)
	@cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

# The GCC build checks that the product compiles and links with GCC: no debug information, which
# would only slow it down.
gcc: deps
	@cmake -S . -B build/gcc -G Ninja -DCMAKE_BUILD_TYPE= \
	  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DVYR_TESTS=OFF >/dev/null
	@$(call BUILD,build/gcc,)
	@echo "gcc: the product builds with $$(g++ --version | head -1)"

fuzz: configure-test
	@cmake -S . -B $(TEST_DIR) -DVYR_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	@$(call BUILD,$(TEST_DIR),)
	@cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 ctest -L fuzz --output-on-failure -j $(JOBS) --timeout $$(( $(FUZZ_SECONDS) + 300 )); \
	  rc=$$?; cmake -S $(CURDIR) -B $(CURDIR)/$(TEST_DIR) -DVYR_FUZZ_SECONDS=20 >/dev/null; exit $$rc

# The audio threads (capture, render, the mixers and their shared audio processing, the calls'
# media hooks and sessions), the SIP agent's (listener, connection, keep-alive, timers, script)
# and the container's (HTTP workers, the servers' loop, TCP delivery, script threads and their UI
# threads, completion ports, timers, waits, monitors, the exit sequence) under ThreadSanitizer:
# their in-process test programs, and the real container started by the services, wiring and
# author tests (calls included), in their own tree, so the build stays small. Races inside system
# libraries that our calls do not cause are suppressed in tests/tsan.supp.
TSAN_DIR := build/tsan
TSAN_TESTS := engine_audio_processing_tests engine_device_tests engine_voice_tests sip_tests sip_agent_tests \
  media_tests media_sound_tests sip_hold_media_tests sip_g729_media_tests \
  core_tests core_runtime_tests platform_tests platform_net_tests platform_user_tests platform_window_tests \
  platform_machine_tests platform_module_tests platform_lazy_tests platform_dbus_tests platform_devices_tests \
  package_tests package_script_tests host_tests script_tests script_objects_tests services_tests \
  services_methods_tests services_net_tests services_sockets_tests services_thread_tests \
  services_container_tests app_services_tests app_wiring_tests app_author_tests
tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=$(CC) -DCMAKE_CXX_COMPILER=$(CXX) -DVYR_TSAN=ON >/dev/null
	@$(call BUILD,$(TSAN_DIR),$(addprefix --target ,$(TSAN_TESTS)))
	@cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest -R '^($(subst $() ,|,$(strip $(TSAN_TESTS))))$$' --output-on-failure -j $(JOBS) --timeout 900

# The installed product only (no tests), in a tree of its own that knows its prefix: the
# catalogues' folder and the program library's run path name it.
PREFIX ?= /usr/local
INSTALL_DIR := build/install
install: deps
	@cmake -S . -B $(INSTALL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DCMAKE_C_COMPILER=$(CC) -DCMAKE_CXX_COMPILER=$(CXX) -DVYR_TESTS=OFF >/dev/null
	@$(call BUILD,$(INSTALL_DIR),)
	@DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_DIR) --strip

# The package is built as Debian builds its own: installed under /usr, with the distribution's
# compiler and linker flags (hardening included), then packed by CPack with dpkg-shlibdeps.
# Without debug information (the package is stripped) and without the checkout's path in the
# flags, so that every clone shares the compiler cache.
DEB_DIR := build/deb
DEB_FLAGS := DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath" \
  DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
deb: deps
	@eval "$$($(DEB_FLAGS) dpkg-buildflags --export=sh)"; \
	  CFLAGS="$$CFLAGS $$CPPFLAGS" CXXFLAGS="$$CXXFLAGS $$CPPFLAGS" LDFLAGS="$$LDFLAGS" \
	  cmake -S . -B $(DEB_DIR) -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
	    -DCMAKE_C_COMPILER=$(CC) -DCMAKE_CXX_COMPILER=$(CXX) -DVYR_TESTS=OFF >/dev/null
	@$(call BUILD,$(DEB_DIR),)
	@cd $(DEB_DIR) && cpack --config VyrccPackage.cmake -G DEB >/dev/null && ls $(CURDIR)/$(DEB_DIR)/vyrcc_*.deb

bench: configure-release
	@$(call BUILD,$(RUN_DIR),)
	@for b in $$(find $(RUN_DIR)/bench -maxdepth 3 -type f -executable -name 'bench_*' | sort); do \
	  echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

clean:
	rm -rf build
