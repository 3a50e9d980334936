# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo

.PHONY: run test build deps bench fuzz clean

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@cmake --build $(BUILD)

run: build
	@scripts/run.sh $(BUILD)/bin/Sikkerhetskopi

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j2

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVROLIN_BUILD_BENCH=ON -DTAVROLIN_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-bench
	@bench/run-all.sh build-bench

fuzz: deps
	@bench/fuzz.sh

clean:
	rm -rf $(BUILD) build-bench build-fuzz
