# The two set-up commands of a new machine: `make run` and `make test`.
PRESET ?= dev
JOBS ?= $(shell nproc)

.PHONY: deps configure build compile programs test run asan bench fuzz fuzz-build fuzz-go clean

deps:
	bash scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	$(MAKE) --no-print-directory compile

# The build of a preset already configured.
compile:
	cmake --build --preset $(PRESET) -j $(JOBS)

# The two programs alone, without the test and benchmark programs: what
# `run` needs (the editor, and the player that its Export copies).
programs: configure
	cmake --build --preset $(PRESET) -j $(JOBS) --target zem-editor zem-player

# The fuzz build goes side by side with the build, so that each fills the
# cores the other leaves idle (the last links, the longest sources); its
# output is kept in build/fuzz-build.log and shown once the build ends. The
# fuzz run then has the machine to itself, and CTest's summary closes the
# output.
test: configure
	@$(MAKE) --no-print-directory fuzz-build >build/fuzz-build.log 2>&1 & fuzz=$$!; \
	  built=0; $(MAKE) --no-print-directory compile || built=$$?; \
	  fuzz_built=0; wait $$fuzz || fuzz_built=$$?; \
	  cat build/fuzz-build.log; \
	  [ $$fuzz_built -eq 0 ] || echo "make test: the fuzz build failed (build/fuzz-build.log)"; \
	  [ $$built -eq 0 ] && [ $$fuzz_built -eq 0 ]
	$(MAKE) --no-print-directory fuzz-go
	CTEST_PARALLEL_LEVEL=$(JOBS) ctest --preset $(PRESET)

# Every libFuzzer target (declared with zem_fuzz in its module) runs for
# FUZZ_SECONDS over its seed corpus (new finds go to build/fuzz/corpus),
# JOBS targets side by side; a crash or a leak fails the run.
FUZZ_SECONDS ?= 20
# The symbolizer of the fuzz compiler: the sanitizers' reports name
# functions and source lines instead of raw addresses.
FUZZ_SYMBOLIZER ?= /usr/lib/llvm-16/bin/llvm-symbolizer
fuzz: deps
	$(MAKE) --no-print-directory fuzz-build
	$(MAKE) --no-print-directory fuzz-go

fuzz-build:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) $$(sed -n 's/^\([^ ][^ ]*\).*/--target fuzz_\1/p' build/fuzz/fuzz/fuzz_targets.txt)

fuzz-go:
	ASAN_SYMBOLIZER_PATH=$(FUZZ_SYMBOLIZER) \
	UBSAN_OPTIONS="external_symbolizer_path=$(FUZZ_SYMBOLIZER)$${UBSAN_OPTIONS:+:$$UBSAN_OPTIONS}" \
	  bash scripts/run-fuzz build/fuzz $(FUZZ_SECONDS) $(JOBS)

asan:
	$(MAKE) test PRESET=asan

bench:
	$(MAKE) build PRESET=release
	for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

# The sample game opens in the editor. Without a display no window can
# open; the player's picture of the game after two seconds is the next best
# thing on such a machine.
run: programs
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display: writing the picture sample-game.png instead of opening a window."; \
	  build/$(PRESET)/player/zem-player examples/sample-game --screenshot sample-game.png --frames 120; \
	else \
	  build/$(PRESET)/editor/program/zem-editor examples/sample-game; \
	fi

clean:
	rm -rf build
