# make run    install what is missing, build, start the local database, serve on :3000
# make test   the same set-up, then every test suite through ctest
# make bench  the side-by-side benchmark
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test bench setup setup-test web build db clean

run: setup build db
	./$(BUILD)/issue-board

test: setup-test build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: setup build
	bench/run $(BENCH_ARGS)

setup:
	scripts/setup

setup-test:
	scripts/setup --test

web:
	scripts/build-web

build: web
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

db:
	scripts/dev-db

clean:
	rm -rf $(BUILD) web/dist
