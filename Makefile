# The two commands of the README, `make run` and `make test`, and `make package`. Each installs
# what is missing first.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
# What `make run` builds: the program, the two tools it starts itself, and gjenopprett, which
# `cmake --install` installs beside them.
PROGRAM_TARGETS = Sikkerhetskopi synk32 batchrunner gjenopprett

.PHONY: run test build configure deps run-deps package bench fuzz crash clean

deps:
	@scripts/install-deps.sh

run-deps:
	@scripts/install-deps.sh run

CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

configure:
	@echo "==> Configuring $(BUILD)/"
	@$(CONFIGURE) >/dev/null

# The benchmarks' programs are built with the tests, so that a change that breaks them is seen
# at once; `make bench` builds and runs them optimised.
build: deps
	@echo "==> Configuring $(BUILD)/, the benchmarks' programs included"
	@$(CONFIGURE) -DTAVROLIN_BUILD_BENCH=ON >/dev/null
	@echo "==> Building everything"
	@cmake --build $(BUILD)

run: run-deps configure
	@echo "==> Building the program and its tools (the tests are built by make test)"
	@cmake --build $(BUILD) --target $(PROGRAM_TARGETS)
	@scripts/run.sh $(BUILD)/bin/Sikkerhetskopi

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j2

package: deps configure
	@echo "==> Building the Debian package"
	@cmake --build $(BUILD) --target $(PROGRAM_TARGETS)
	@cd $(BUILD) && cpack -G DEB

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVROLIN_BUILD_BENCH=ON -DTAVROLIN_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-bench
	@bench/run-all.sh build-bench

fuzz: deps
	@bench/fuzz.sh

# Kills the real program at random moments of start-up and shut-down and checks the files it
# keeps; then kills synk32.exe at random moments of its runs and checks the mirror and its versions.
crash: deps configure
	@cmake --build $(BUILD) --target Sikkerhetskopi synk32
	@bench/crash.sh $(BUILD)
	@bench/crash-mirror.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-bench build-fuzz
