# make run    install what is missing, build, start the local database, serve on :3000
# make test   the same set-up, then every test suite through ctest
# make bench  the side-by-side benchmark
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
