# Thin wrapper around CMake: the README's commands.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# Everything building, running and testing needs, from Debian's packages.
DEB_PACKAGES = qt6-base-dev qt6-serialport-dev libsqlite3-dev cmake g++ make fonts-dejavu-core fonts-liberation2 libbenchmark-dev xvfb xauth xdotool

.PHONY: deps build test run demo bench fuzz clean

deps:
	@./tools/install-packages.sh $(DEB_PACKAGES)
	@./tools/prepare-store-folder.sh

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
	$(BUILD_DIR)/bin/bench_upload

# A minute of libFuzzer on the receive path (clang, ASan, UBSan).
FUZZ_SECONDS ?= 60
fuzz: deps
	@./tools/install-packages.sh clang-14 libclang-rt-14-dev
	CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target fuzz_reply_stream
	mkdir -p build-fuzz/corpus
	LSAN_OPTIONS=suppressions=$(CURDIR)/.ci/lsan.supp build-fuzz/bin/fuzz_reply_stream \
	    -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -artifact_prefix=build-fuzz/ build-fuzz/corpus

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-fuzz
