# Thin wrapper around CMake: the README's commands.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# Everything building, running and testing needs, from Debian's packages.
DEB_PACKAGES = qt6-base-dev qt6-serialport-dev libsqlite3-dev cmake g++ make fonts-dejavu-core fonts-liberation2 libbenchmark-dev xvfb xauth xdotool

.PHONY: deps build test run demo bench clean

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing: $$missing"; \
	    SUDO=; [ "$$(id -u)" -eq 0 ] || SUDO=sudo; \
	    $$SUDO apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/quillon

demo: build
	./emulator/demo.sh $(BUILD_DIR)/bin

# Measured figures beside their limits (not part of the tests).
bench: build
	$(BUILD_DIR)/bin/bench_refresh 5
	$(BUILD_DIR)/bin/bench_frame_codec --benchmark_min_time=0.2

clean:
	rm -rf $(BUILD_DIR) build-sanitize
