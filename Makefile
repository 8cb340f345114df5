# The two set-up commands of a new machine: `make run` and `make test`.
PRESET ?= dev
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run asan bench clean

deps:
	bash scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

asan:
	$(MAKE) test PRESET=asan

bench:
	$(MAKE) build PRESET=release
	for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

run: build
	@if [ -x build/$(PRESET)/player/zem-player ]; then \
	  build/$(PRESET)/player/zem-player examples/sample-game; \
	else \
	  echo "zem-player is not built yet: only the engine libraries and their tests exist."; \
	fi

clean:
	rm -rf build
