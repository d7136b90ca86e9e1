# make run   installs what is missing, builds Tavlo and the Immich test double, starts Tavlo
# make test  the same set-up, then every test
# make build only builds (build/tavlo, the tests and the benchmarks)
# make test-san builds the unit and integration tests with AddressSanitizer and
#            UndefinedBehaviorSanitizer in build-san and runs them; make test runs it
#            too when TAVLO_SANITIZE=1, which .ci/run sets (make test TAVLO_SANITIZE=0
#            leaves it out there)
BUILD_DIR ?= build
SAN_DIR ?= build-san
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DTAVLO_WERROR=ON
endif

.PHONY: all setup build frontend run test test-cpp test-browser test-san clean

all: build

setup:
	@scripts/setup

frontend:
	@if [ -f frontend/package.json ]; then scripts/build-frontend; fi

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD_DIR)/build.ninja frontend
	cmake --build $(BUILD_DIR)

# Only what it runs: the tests and the benchmarks build under make build and make test.
run: setup $(BUILD_DIR)/build.ninja frontend
	cmake --build $(BUILD_DIR) --target tavlo tavlo-immich-double
	scripts/run

test-cpp: setup build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $$(nproc)

test-browser: setup build
	@if [ -d tests/browser ] && [ -f tests/browser/package.json -o -f frontend/package.json ]; then scripts/browser-tests; fi

test: test-cpp test-browser $(if $(filter 1,$(TAVLO_SANITIZE)),test-san)

# Every process of the run halts at its first report, and leaks are reported at
# each exit; the integration harness passes these to the servers it starts. The
# leak suppressions name system libraries only, each with its reason. A small
# quarantine keeps the parallel run's memory in bounds on a shared machine.
# A test that fails is run once more: a report that comes back fails the run,
# while a rare crash inside libvips' own threads under the sanitizer (seen once
# in about six runs, in the test double's picture threads) does not.
test-san: export ASAN_OPTIONS = halt_on_error=1:detect_leaks=1:check_initialization_order=1:quarantine_size_mb=64
test-san: export LSAN_OPTIONS = suppressions=$(CURDIR)/tests/sanitizers/lsan.supp
test-san: export UBSAN_OPTIONS = halt_on_error=1:print_stacktrace=1
test-san: setup frontend
	@test -f $(SAN_DIR)/build.ninja || cmake -S . -B $(SAN_DIR) -G Ninja -DTAVLO_SANITIZE=ON
	cmake --build $(SAN_DIR)
	cd $(SAN_DIR) && ctest --output-on-failure -j $$(nproc) --repeat until-pass:2

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR)
