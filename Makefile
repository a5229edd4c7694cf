# make build (default): the libraries and the command, nothing installed.
# make demo: install what is missing, build, convert the bundled sample.
# make test: install what is missing, build with sanitizers, run every test.
# make python: the library and the Python package q9img in build/python (PYTHONPATH=build/python).
# make install PREFIX=/usr/local: headers, libraries, command, pkg-config, CMake package, the Python package.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
CMAKE_GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: build deps demo test install python fuzz bench clean

build:
	cmake -S . -B build -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

deps:
	tools/install-deps.sh

demo:
	tools/install-deps.sh runtime build
	$(MAKE) build
	tools/demo.sh build

test: deps
	cmake -S . -B build/test -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ9_SANITIZE=ON -DQ9_BUILD_TESTS=ON
	cmake --build build/test -j $(JOBS)
	@# The fuzz targets' short smoke run first, so that the test runner's summary closes the output.
	@if [ -x tools/fuzz-smoke.sh ]; then tools/fuzz-smoke.sh; fi
	cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest -j $(JOBS) --output-on-failure --timeout 600

fuzz:
	cmake -S . -B build/fuzz -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQ9_BUILD_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS)

bench: deps
	cmake -S . -B build/bench -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DQ9_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	bench/run-all.sh build/bench

python:
	cmake -S . -B build -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS) --target q9img_python
	@echo "the package q9img is in build/python: PYTHONPATH=$(CURDIR)/build/python /usr/bin/python3"

install: build
	cmake --install build --prefix "$(PREFIX)"

clean:
	rm -rf build
