# Entry points. Each one installs what it needs (scripts/install-deps.sh) and builds first.
#   make          build everything into build/
#   make test     build, then run every test (with Janus unpacked for the relay's tests)
#   make bench    build, then run the benchmarks
#   make install  build, then put "Pelora Send.vst3" into the user's VST3 folder
#   make demo     check ARGS and the display, install, then play a test signal through the
#                 plug-in with its editor open
#   make fuzz     long runs of the fuzzers (clang)
#   make relay    install Janus and start it for listeners elsewhere (scripts/relay.sh start
#                 $(ARGS), e.g. ARGS="--address 192.168.1.20"); scripts/relay.sh stop ends it
#   make windows  cross-build the Windows bundle and its tests into build-windows/ (MinGW-w64)
#   make windows-check  cross-build, then run the Windows tests under Wine
#   make macos-check    cross-compile and link the macOS bundle here and check it (not run)
#   make dist     the archives a user downloads, into dist/: here Linux's and Windows' (from the
#                 MinGW build), on a Mac the universal macOS one; the receiver's npm tarball
#                 when web/package.json exists; SHA256SUMS for all of them
#   make check    what CI runs (.ci/run), every stage one after another; STAGE="tsan asan" runs
#                 only the stages named (format layers test release libcxx cocoa macos windows
#                 tsan asan fuzz)
#   make format-check   the sources against .clang-format
#   make deps     only install what the Linux build needs;  make configure  only configure build/
#   make clean    remove the build folders

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# On a Mac, Dear ImGui's core is compiled from its release archive (Debian's package is Linux's).
ifeq ($(shell uname -s),Darwin)
CMAKE_FLAGS += -DPELORA_IMGUI_SOURCE_DIR="$$(./scripts/fetch-imgui-source.sh)"
endif
WINDOWS_BUILD ?= build-windows
DIST ?= dist
# On a Mac, dist builds the bundle for both architectures in a folder of its own (only the bundle).
MACOS_UNIVERSAL_BUILD ?= build-universal

.PHONY: all deps configure test bench install demo fuzz windows windows-check macos-check \
        check dist format-check clean relay

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

# Janus too, for the relay's tests; where it cannot be installed they skip, saying so.
test: all
	@./scripts/install-deps.sh relay || echo "make test: Janus could not be installed: the relay's tests skip"
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

relay:
	@./scripts/relay.sh start $(ARGS)

bench: all
	@./scripts/run-benchmarks.sh $(BUILD)

install: all
	cmake --install $(BUILD) --component bundle

# The directory the command was typed in (make -C has already left it): the shell's PWD, unless
# make was started without one. Relative file names in ARGS are taken from there.
CALLER_DIR := $(if $(filter /%,$(PWD)),$(PWD),$(CURDIR))

# The checks come first, so that a demo that cannot run says so before anything is built.
demo:
	@./scripts/demo.sh --check "$(abspath $(BUILD))" "$(CALLER_DIR)"
	@$(MAKE) --no-print-directory install
	@./scripts/demo.sh "$(abspath $(BUILD))" "$(CALLER_DIR)"

fuzz: deps
	@./scripts/fuzz.sh long

windows:
	@./scripts/install-deps.sh windows-cross
	@cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DPELORA_IMGUI_SOURCE_DIR="$$(./scripts/fetch-imgui-source.sh)" $(CMAKE_FLAGS) >/dev/null
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

windows-check:
	@./scripts/windows-check.sh $(WINDOWS_BUILD)

macos-check:
	@JOBS=$(JOBS) ./scripts/cross-check.sh macos

# Stages named in STAGE run in this network and need their packages first; without STAGE it is
# .ci/run itself, which installs every group.
check:
ifeq ($(strip $(STAGE)),)
	@bash .ci/run
else
	@./scripts/install-deps.sh all
	@bash .ci/run lane $(STAGE)
endif

# Every archive is made from a finished build; the receiver's tarball by npm pack in web/.
dist:
ifeq ($(shell uname -s),Darwin)
	@./scripts/install-deps.sh
	@cmake -S . -B $(MACOS_UNIVERSAL_BUILD) $(CMAKE_FLAGS) -DCMAKE_OSX_ARCHITECTURES="arm64;x86_64" >/dev/null
	cmake --build $(MACOS_UNIVERSAL_BUILD) -j $(JOBS) --target pelora_send
	rm -rf $(DIST)
	@./scripts/dist.sh archive macos $(MACOS_UNIVERSAL_BUILD) $(DIST)
else
	@$(MAKE) --no-print-directory all
	@$(MAKE) --no-print-directory windows
	rm -rf $(DIST)
	@./scripts/dist.sh archive linux $(BUILD) $(DIST)
	@./scripts/dist.sh archive windows $(WINDOWS_BUILD) $(DIST)
endif
	@if [ -f web/package.json ]; then \
	  (cd web && npm pack --silent --pack-destination "$(abspath $(DIST))"); fi
	@./scripts/dist.sh sums $(DIST)
	@ls -l $(DIST)

format-check:
	@./scripts/check-format.sh

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) build-macos-x86_64 build-macos-arm64 build-macos-universal \
	  $(MACOS_UNIVERSAL_BUILD) $(DIST)
