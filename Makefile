# Two commands for a newcomer: `make demo` and `make test`.
SHELL := /bin/bash
BUILD_DIR ?= build
PYTHON := /usr/bin/python3
JOBS ?= $(shell nproc)
# Relative paths in ccache's hash let a fresh clone in another folder reuse earlier compiles.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

DEB_PACKAGES := build-essential cmake ninja-build ccache pkg-config \
  libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev libyaml-dev libfmt-dev libre2-dev \
  libpugixml-dev libinih-dev libboost-dev libgtest-dev libgmock-dev libbenchmark-dev \
  python3 python3-yaml python3-websockets python3-pytest python3-kubernetes hyperfine clang-format bash-completion time \
  dpkg-dev lintian man-db groff-base
# The fuzz targets need a clang whose C++23 support matches libstdc++ 12's std::expected.
FUZZ_PACKAGES := clang-19 libclang-rt-19-dev

PREFIX ?= /usr/local
BINDIR = $(DESTDIR)$(PREFIX)/bin

.PHONY: all deps install-packages build test unit e2e emulator-test format format-check demo bench fuzz sanitize tsan \
  clean install uninstall man deb

all: build

# Installs only what is missing, so a second run is quick.
deps:
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(DEB_PACKAGES)"

install-packages:
	@missing=$$(dpkg-query -W -f='$${Package} $${Status}\n' $(PACKAGES) 2>/dev/null \
	    | awk '$$4 != "installed" {print $$1}'; \
	  for p in $(PACKAGES); do dpkg-query -W $$p >/dev/null 2>&1 || echo $$p; done); \
	missing=$$(echo $$missing | tr ' ' '\n' | sort -u | tr '\n' ' '); \
	if [ -n "$${missing// /}" ]; then \
	  echo "Installing: $$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	else echo "All build and test packages are present."; fi

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The program as tavorctl, as the kubectl plugin kubectl-tavor (the name decides how it names
# itself), and kubectl_complete-tavor, which kubectl 1.26+ runs to complete "kubectl tavor ...".
# The binary comes from the usual build folder (optimised, with debug information that install
# strips), so installing after `make test` compiles nothing again.
install: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tavorctl
	install -d $(BINDIR)
	install -m 0755 -s $(BUILD_DIR)/tavorctl $(BINDIR)/tavorctl
	ln -sf tavorctl $(BINDIR)/kubectl-tavor
	install -m 0755 scripts/kubectl_complete-tavor $(BINDIR)/kubectl_complete-tavor

uninstall:
	rm -f $(BINDIR)/tavorctl $(BINDIR)/kubectl-tavor $(BINDIR)/kubectl_complete-tavor

# A manual page per command, written by the program from its own command tree.
man: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tavorctl
	rm -rf $(BUILD_DIR)/man
	$(BUILD_DIR)/tavorctl __man $(BUILD_DIR)/man/man1
	@echo "Pages in $(BUILD_DIR)/man/man1; read one with: man -l $(BUILD_DIR)/man/man1/tavorctl-get.1"

# The Debian package of the binary in the build folder, checked by lintian (errors fail).
deb: $(BUILD_DIR)/build.ninja
	@$(MAKE) --no-print-directory install-packages PACKAGES="dpkg-dev lintian"
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tavorctl
	@deb=$$(scripts/build-deb.sh $(BUILD_DIR)/tavorctl $(BUILD_DIR) | tail -n 1) && \
	  lintian --fail-on error "$$deb" && \
	  echo "Built $$deb; install it with: sudo apt-get install ./$${deb#$(CURDIR)/}"

unit: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

emulator-test:
	$(PYTHON) -m pytest -q emulator/tests

e2e: build
	TAVORCTL=$(CURDIR)/$(BUILD_DIR)/tavorctl $(PYTHON) -m pytest -q tests/e2e

# The C++ files git knows of (new ones too), formatted with the repository's .clang-format.
CLANG_FORMAT ?= clang-format
CXX_FILES := git ls-files -z --cached --others --exclude-standard '*.cpp' '*.h'

format:
	@$(CXX_FILES) | xargs -0 -r -P $(JOBS) -n 40 $(CLANG_FORMAT) -i

format-check:
	@command -v $(CLANG_FORMAT) >/dev/null || { echo "$(CLANG_FORMAT) is missing: make deps"; exit 1; }
	@bad=$$($(CXX_FILES) | xargs -0 -r -P $(JOBS) -n 40 $(CLANG_FORMAT) --dry-run 2>&1 \
	  | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u); \
	if [ -n "$$bad" ]; then echo "Not formatted (run 'make format'):"; echo "$$bad"; exit 1; fi

# After the usual tests, the unit tests once more under ASan/UBSan and every fuzz target over its
# seeds (clang 19, installed like the other packages). QUICK=1 leaves those two out.
test: deps
	$(MAKE) format-check
	$(MAKE) unit
	$(MAKE) emulator-test
	$(MAKE) e2e
ifneq ($(QUICK),1)
	$(MAKE) sanitize SANITIZE_ONLY="$(SANITIZE_IN_TEST)"
	FUZZ_SECONDS=0 $(MAKE) fuzz
endif

demo: deps build
	scripts/demo.sh $(BUILD_DIR)/tavorctl

bench: deps
	cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVOR_TESTS=OFF
	cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	$(BUILD_DIR)-bench/bench/bench_sign
	bench/run.sh $(CURDIR)/$(BUILD_DIR)-bench/tavorctl

fuzz: deps
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(FUZZ_PACKAGES)"
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(BUILD_DIR)-fuzz -G Ninja -DTAVOR_FUZZ=ON -DTAVOR_TESTS=OFF -DTAVOR_BENCH=OFF
	cmake --build $(BUILD_DIR)-fuzz -j $(JOBS) --target fuzz_targets
	fuzz/run.sh $(BUILD_DIR)-fuzz $${FUZZ_SECONDS:-60}

# make test sanitizes the unit tests of the modules that read outside bytes (parsers, codecs, the
# tunnel and error replies), which keeps a cold CI run short; `make sanitize` alone runs them all.
SANITIZE_IN_TEST := kube_util kube_api kube_codec kube_jsonpath kube_gotemplate kube_patch \
  kube_printers pkg_proxy sdk_errors sdk_responses sdk_utils
SANITIZE_ONLY ?=
EMPTY :=
SPACE := $(EMPTY) $(EMPTY)

sanitize: deps
	cmake -S . -B $(BUILD_DIR)-asan -G Ninja -DTAVOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DTAVOR_BENCH=OFF
	cmake --build $(BUILD_DIR)-asan -j $(JOBS) $(if $(SANITIZE_ONLY),--target $(addsuffix _test,$(SANITIZE_ONLY)))
	cd $(BUILD_DIR)-asan && ctest --output-on-failure -j $(JOBS) \
	  $(if $(SANITIZE_ONLY),-R '^($(subst $(SPACE),|,$(strip $(SANITIZE_ONLY))))$$')

# ThreadSanitizer over the tests of the parts that run threads: the cloud API client and its
# transport under concurrent calls (sdk, sdk_http), the parallel follow of several log streams
# (internal_cmd_logs) and exec's two copy tasks (internal_cmd_exec_stream). Only those test
# binaries are built, in their own folder: a ThreadSanitizer build of everything would take
# most of an hour on the shared machine.
TSAN_TESTS := sdk sdk_http internal_cmd_logs internal_cmd_exec_stream

tsan: deps
	cmake -S . -B $(BUILD_DIR)-tsan -G Ninja -DTAVOR_TSAN=ON -DCMAKE_BUILD_TYPE=Debug -DTAVOR_BENCH=OFF
	cmake --build $(BUILD_DIR)-tsan -j $(JOBS) --target $(addsuffix _test,$(TSAN_TESTS))
	cd $(BUILD_DIR)-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -R '^($(subst $(SPACE),|,$(strip $(TSAN_TESTS))))$$'

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-fuzz $(BUILD_DIR)-asan $(BUILD_DIR)-tsan
