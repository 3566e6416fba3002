# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
RELEASE := build/release
TESTBUILD := build/test
TSANBUILD := build/tsan
FUZZBUILD := build/fuzz
GEN := -G Ninja

.PHONY: deps run build test test-asan test-tsan bench fuzz clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(RELEASE) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target tollvane

run: build
	@bash scripts/run.sh $(RELEASE)/tollvane

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# threaded engine tests again under ThreadSanitizer.
test: deps
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan

test-asan:
	cmake -S . -B $(TESTBUILD) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTOLLVANE_SANITIZE=address,undefined >/dev/null
	cmake --build $(TESTBUILD) -j $(JOBS)
	cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

test-tsan:
	cmake -S . -B $(TSANBUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLVANE_SANITIZE=thread -DTOLLVANE_ENGINE_ONLY=ON >/dev/null
	cmake --build $(TSANBUILD) -j $(JOBS)
	cd $(TSANBUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS) --no-tests=ignore

bench: deps
	cmake -S . -B $(RELEASE) $(GEN) -DCMAKE_BUILD_TYPE=Release -DTOLLVANE_BENCH=ON >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)
	@bash bench/run_all.sh $(RELEASE)

# Fuzz targets for the network parsers, each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLVANE_FUZZ=ON >/dev/null
	cmake --build $(FUZZBUILD) -j $(JOBS)
	@bash fuzz/run_all.sh $(FUZZBUILD) $(FUZZ_SECONDS)

clean:
	rm -rf build
