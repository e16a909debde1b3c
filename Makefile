# Thin wrapper around CMake: the README's commands.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# Everything building, running and testing needs, from Debian's packages.
# (The list lives in tools/debian-packages, which dev.sh reads too.)
DEB_PACKAGES = $(shell cat tools/debian-packages)

.PHONY: deps build test wire-frames run demo bench fuzz package screenshot clean

deps:
	@./tools/install-packages.sh $(DEB_PACKAGES)
	@./tools/prepare-store-folder.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Records again the frames the end-to-end tests put on the wire, the golden
# files in tests/wire_frames/ (see docs/development.md): only for a change of
# the wire that is meant.
wire-frames: build
	./tools/record-wire-frames.sh $(BUILD_DIR)

# The Debian packages quillon_<version>_<arch>.deb (the window and
# quillon-cli) and quillon-emulator_<version>_<arch>.deb (kt52n-emu), in
# $(BUILD_DIR); install as root (or with sudo): apt install ./build/quillon_*.deb
package: build
	cd $(BUILD_DIR) && cpack -G DEB

run: build
	$(BUILD_DIR)/bin/quillon

# DEMO_ARGS: more for emulator/demo.sh, e.g. DEMO_ARGS="--lang en --throttle".
# Without a display the demo only prints the line that runs it on a virtual
# X server (demo.sh's exit status 3): that ends make demo cleanly, status 0.
DEMO_ARGS ?=
demo: build
	@status=0; ./emulator/demo.sh $(BUILD_DIR)/bin $(DEMO_ARGS) || status=$$?; \
	if [ "$$status" -eq 3 ]; then exit 0; else exit "$$status"; fi

# The README's picture of the main window, docs/images/quillon-main-ru.png,
# taken from Quillon and kt52n-emu running on a virtual X server;
# SCREENSHOT_LANG=en makes docs/images/quillon-main-en.png.
SCREENSHOT_LANG ?=
screenshot: build
	@./tools/install-packages.sh imagemagick
	QUILLON_BIN_DIR=$(BUILD_DIR)/bin ./tools/readme-screenshot.sh $(SCREENSHOT_LANG)

# Measured figures beside their limits (not part of the tests).
bench: build
	$(BUILD_DIR)/bin/bench_refresh 5
	$(BUILD_DIR)/bin/bench_frame_codec --benchmark_min_time=0.2
	$(BUILD_DIR)/bin/bench_upload
	$(BUILD_DIR)/bin/bench_many_devices
	$(BUILD_DIR)/bin/bench_network_port 3
	@./tools/install-packages.sh sox libsox-fmt-mp3
	$(BUILD_DIR)/bin/bench_convert
	$(BUILD_DIR)/bin/bench_speech
	$(BUILD_DIR)/bin/bench_startup

# A minute of libFuzzer (clang, ASan, UBSan) for each target: the line, WAV
# files, the store, the conversion of any recording. Each starts from a
# scratch copy of its seed corpus in
# fuzz/corpus/; any finding (crash, leak, sanitizer report, an input running
# over 10 s) fails the target, and its input is left in build-fuzz/findings/.
# A smaller ASan quarantine than the default 256 MB: each input frees the
# core's receive buffer and SQLite's page cache, and fresh pages for them cost
# the fuzzer more than half its time; 16 MB still holds many inputs' frees.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fuzz_reply_stream fuzz_wav_file fuzz_store fuzz_convert
fuzz: deps
	@./tools/install-packages.sh clang-14 libclang-rt-14-dev
	CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@failed=""; \
	for target in $(FUZZ_TARGETS); do \
	    rm -rf build-fuzz/corpus/$$target && mkdir -p build-fuzz/corpus build-fuzz/findings && \
	    cp -R fuzz/corpus/$$target build-fuzz/corpus/$$target && \
	    echo "== $$target: $(FUZZ_SECONDS) s" && \
	    ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16 LSAN_OPTIONS=suppressions=$(CURDIR)/.ci/lsan.supp \
	    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    build-fuzz/bin/$$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	        -artifact_prefix=build-fuzz/findings/$$target- build-fuzz/corpus/$$target \
	    || failed="$$failed $$target"; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz: findings in$$failed (build-fuzz/findings/)"; exit 1; fi

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-fuzz
