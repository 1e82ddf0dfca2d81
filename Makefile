# make run    install what is missing, build, start the local database, serve on :3000
# make test   the same set-up, then every test suite through ctest
# make bench  the side-by-side benchmark
# make fuzz   fuzz every target for FUZZ_SECONDS seconds (tests/fuzz/README.md)
# Each step prints a line of what it did; the tools' own output goes to logs
# in $(BUILD)/ (setup.log, web.log, build.log), shown in part when a step fails.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
export BOARD_LOG_DIR := $(BUILD)

MAKEFLAGS += --no-print-directory
.SILENT:
.PHONY: run test bench setup setup-test web build db clean

run: setup build db
	scripts/board-address
	exec ./$(BUILD)/issue-board

test: setup-test build
	scripts/test-suites $(BUILD) $(JOBS)

bench: setup build
	JOBS=$(JOBS) bench/run $(BENCH_ARGS)

setup:
	scripts/setup

setup-test:
	scripts/setup --test

web:
	scripts/build-web

build: web
	BUILD=$(BUILD) JOBS=$(JOBS) CMAKE_FLAGS='$(CMAKE_FLAGS)' scripts/build

db:
	scripts/dev-db

clean:
	rm -rf $(BUILD) web/dist

# fuzz: the libFuzzer programs in build-fuzz (clang 19), each run for
# FUZZ_SECONDS from its committed corpus, new inputs going to
# build-fuzz/corpus/TARGET and crashes, leaks and timeouts to the target's
# findings folder.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGETS ?= decoder config url router connstring parser document

.PHONY: fuzz
fuzz:
	BOARD_LOG_DIR=$(FUZZ_BUILD) scripts/setup --fuzz
	scripts/logged $(FUZZ_BUILD)/build.log cmake -S . -B $(FUZZ_BUILD) -DBOARD_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-19
	scripts/logged $(FUZZ_BUILD)/build.log cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	echo "build: ok ($(FUZZ_BUILD), log: $(FUZZ_BUILD)/build.log)"
	@status=0; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t tests/fuzz/corpus/$$t tests/fuzz/findings/$$t; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS)s"; \
	  ./$(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=8192 \
	    -artifact_prefix=tests/fuzz/findings/$$t/ -print_final_stats=1 \
	    $(FUZZ_BUILD)/corpus/$$t tests/fuzz/corpus/$$t >$(FUZZ_BUILD)/fuzz_$$t.log 2>&1 \
	    || { tail -40 $(FUZZ_BUILD)/fuzz_$$t.log; status=1; }; \
	done; exit $$status
