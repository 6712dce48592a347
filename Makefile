# Two commands for a newcomer: `make demo` and `make test`.
SHELL := /bin/bash
BUILD_DIR ?= build
PYTHON := /usr/bin/python3
JOBS ?= $(shell nproc)

DEB_PACKAGES := build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev \
  libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev libyaml-dev libfmt-dev libre2-dev \
  libpugixml-dev libinih-dev libboost-dev libgtest-dev libgmock-dev libbenchmark-dev \
  python3 python3-yaml python3-websockets python3-pytest hyperfine

.PHONY: all deps build test unit e2e emulator-test demo bench fuzz sanitize clean

all: build

# Installs only what is missing, so a second run is quick.
deps:
	@missing=$$(dpkg-query -W -f='$${Package} $${Status}\n' $(DEB_PACKAGES) 2>/dev/null \
	    | awk '$$4 != "installed" {print $$1}'; \
	  for p in $(DEB_PACKAGES); do dpkg-query -W $$p >/dev/null 2>&1 || echo $$p; done); \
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

unit: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

emulator-test:
	@if [ -d emulator/tests ]; then $(PYTHON) -m pytest -q emulator/tests; else echo "emulator tests: none yet"; fi

e2e: build
	@if [ -d tests/e2e ]; then TAVORCTL=$(CURDIR)/$(BUILD_DIR)/tavorctl $(PYTHON) -m pytest -q tests/e2e; \
	else echo "end-to-end tests: none yet"; fi

test: deps
	$(MAKE) unit
	$(MAKE) emulator-test
	$(MAKE) e2e

demo: deps build
	@if [ -x scripts/demo.sh ]; then scripts/demo.sh $(BUILD_DIR)/tavorctl; \
	else echo "The demo is not ready yet."; fi

bench: deps
	cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVOR_TESTS=OFF
	cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	@if [ -x bench/run.sh ]; then bench/run.sh $(BUILD_DIR)-bench; else echo "Benchmarks are not ready yet."; fi

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_DIR)-fuzz -G Ninja -DTAVOR_FUZZ=ON -DTAVOR_TESTS=OFF -DTAVOR_BENCH=OFF
	cmake --build $(BUILD_DIR)-fuzz -j $(JOBS)
	@if [ -x fuzz/run.sh ]; then fuzz/run.sh $(BUILD_DIR)-fuzz; else echo "Fuzz targets are not ready yet."; fi

sanitize: deps
	cmake -S . -B $(BUILD_DIR)-asan -G Ninja -DTAVOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(BUILD_DIR)-asan -j $(JOBS)
	cd $(BUILD_DIR)-asan && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-fuzz $(BUILD_DIR)-asan
