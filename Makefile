# A thin wrapper over CMake. `make test` builds and runs the whole suite twice:
# once normally and once under the address and undefined-behaviour sanitizers.

BUILD      := build
ASAN_BUILD := build-asan
FUZZ_BUILD := build-fuzz
JOBS       ?= $(shell nproc)
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

ifeq ($(CI),true)
WERROR := -DDELAYLINE_WERROR=ON
endif

.PHONY: all build asan test test-normal test-asan demo fuzz bench examples install uninstall package clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DDELAYLINE_SANITIZE=ON $(WERROR)

$(FUZZ_BUILD)/CMakeCache.txt:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDELAYLINE_FUZZ=ON -DDELAYLINE_TESTS=OFF $(WERROR)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

asan: $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Each build's tests write their results as JUnit; tests/summary.py closes `make test` with one line
# over both builds, "N passed, N failed, N skipped", after the reason of every skip.
CTEST := ctest --output-on-failure -j $(JOBS) --output-junit junit.xml
# A build configured without GoogleTest has no tests: its notests.txt says so in one line.
HAVE_TESTS = if [ -s $(1)/notests.txt ]; then cat $(1)/notests.txt >&2; exit 1; fi

test-normal: build
	@$(call HAVE_TESTS,$(BUILD))
	@rm -f $(BUILD)/junit.xml
	cd $(BUILD) && $(CTEST)
	@python3 tests/summary.py $(BUILD)

test-asan: asan
	@$(call HAVE_TESTS,$(ASAN_BUILD))
	@rm -f $(ASAN_BUILD)/junit.xml
	cd $(ASAN_BUILD) && $(CTEST)
	@python3 tests/summary.py $(ASAN_BUILD)

test: build asan
	@$(call HAVE_TESTS,$(BUILD))
	@$(call HAVE_TESTS,$(ASAN_BUILD))
	@rm -f $(BUILD)/junit.xml $(ASAN_BUILD)/junit.xml
	@status=0; \
	(cd $(BUILD) && $(CTEST)) || status=1; \
	(cd $(ASAN_BUILD) && $(CTEST)) || status=1; \
	python3 tests/summary.py $(BUILD) $(ASAN_BUILD) || status=1; \
	exit $$status

demo: build
	@bash examples/demo $(BUILD)

examples: build
	@bash examples/make-examples $(BUILD)

fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash fuzz/run $(FUZZ_BUILD) $${FUZZ_SECONDS:-30}

bench: build
	python3 bench/run $(BUILD)
	python3 bench/playout $(BUILD)
	python3 bench/play $(BUILD)
	python3 bench/record $(BUILD)
	python3 bench/relay $(BUILD)

# make install PREFIX=/usr/local: the executables in PREFIX/bin, their manual pages in PREFIX/share/man/man1.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# make uninstall PREFIX=...: removes the files the last `make install` listed in install_manifest.txt.
uninstall:
	cmake -DMANIFEST="$(BUILD)/install_manifest.txt" -DPREFIX="$(PREFIX)" -P cmake/uninstall.cmake

# A Debian package of the same files, in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
