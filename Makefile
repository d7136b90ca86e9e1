# make run   installs what is missing, builds Tavlo and the Immich test double, starts Tavlo
# make test  the same set-up, then every test
# make build only builds (build/tavlo, the tests and the benchmarks)
BUILD_DIR ?= build
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DTAVLO_WERROR=ON
endif

.PHONY: all setup build frontend run test test-cpp test-browser clean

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

test: test-cpp test-browser

clean:
	rm -rf $(BUILD_DIR)
