# make demo  - set up this machine and run the recording example
# make test  - set up this machine, then run the core's ctest suites and the pytest suite
# make docs  - build the documentation into build/docs/html (warnings are errors)
.PHONY: demo test docs deps venv core core-test cpp-example wheel install wheel-check py-test py-lint stubtest test-sanitize py-test-sanitize bench fuzz fuzz-window fuzz-content fuzz-journal fuzz-nmea format format-check clean

SHELL := /bin/bash
VENV := .venv
VENV313 := .venv-3.13
PY := $(VENV)/bin/python
JOBS ?= $(shell nproc)
CORE_BUILD := build/core
WHEEL_DIR := build/dist
RAW_WHEEL_DIR := build/dist-raw

demo: install
	cd build && ../$(PY) ../examples/record_and_read.py

# py-test also runs every code example of docs/ and checks the file format reference.
test: core-test cpp-example install wheel-check py-test stubtest py-lint docs

deps:
	@tools/ensure-system-packages

$(VENV)/.ready: tools/requirements-dev.txt tools/requirements-test.txt | deps
	@py=$$(tools/find-python 3.12) || exit 1; \
	  [ -x $(PY) ] || "$$py" -m venv $(VENV); \
	  $(PY) -m pip install -q --upgrade pip && $(PY) -m pip install -q -r tools/requirements-dev.txt
	@touch $@

venv: $(VENV)/.ready

CMAKE := $(VENV)/bin/cmake
CTEST := $(VENV)/bin/ctest

# Warnings are errors in CI (CI=true), warnings elsewhere.
core: venv
	@[ -f $(CORE_BUILD)/CMakeCache.txt ] || $(CMAKE) -S . -B $(CORE_BUILD) -G Ninja \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) -DNAVOLITH_BUILD_TESTS=ON
	@$(CMAKE) $(CORE_BUILD) -DNAVOLITH_WERROR=$(if $(CI),ON,OFF) > /dev/null
	$(CMAKE) --build $(CORE_BUILD) -j $(JOBS)

core-test: core
	$(CTEST) --test-dir $(CORE_BUILD) --output-on-failure -j $(JOBS)

# The core installed as a C++ package, and a program built on it with find_package.
CPP_PREFIX := build/install
cpp-example: core
	@$(CMAKE) --install $(CORE_BUILD) --prefix $(CPP_PREFIX) > /dev/null
	@[ -f build/cpp-example/CMakeCache.txt ] || $(CMAKE) -S examples/cpp -B build/cpp-example -G Ninja \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) -DCMAKE_PREFIX_PATH=$(abspath $(CPP_PREFIX)) > /dev/null
	$(CMAKE) --build build/cpp-example
	cd build && cpp-example/record_and_read cpp-example.nvl

# One abi3 wheel, built once, installed into every interpreter we test with. HDF5,
# libdeflate, zlib, libexpat and the C++ runtime are linked into the module, so auditwheel
# only gives it its manylinux tag (python/tests/test_wheel.py checks it bundles nothing).
wheel: venv
	@rm -f $(RAW_WHEEL_DIR)/*.whl $(WHEEL_DIR)/*.whl
	$(PY) -m pip wheel -q --no-build-isolation --no-deps -w $(RAW_WHEEL_DIR) \
	  -C cmake.define.NAVOLITH_WERROR=$(if $(CI),ON,OFF) .
	PATH="$(abspath $(VENV)/bin):$$PATH" $(VENV)/bin/auditwheel repair -w $(WHEEL_DIR) $(RAW_WHEEL_DIR)/*.whl

install: wheel
	$(PY) -m pip install -q --force-reinstall --no-deps $(WHEEL_DIR)/*.whl

# The same wheel under CPython 3.13, and a check that it only uses the stable ABI.
wheel-check: install
	$(VENV)/bin/abi3audit --strict --report $(WHEEL_DIR)/*.whl > /dev/null && echo "abi3audit --strict: ok"
	@if py313=$$(tools/find-python 3.13 --exact); then \
	  [ -x $(VENV313)/bin/python ] || "$$py313" -m venv $(VENV313); \
	  $(VENV313)/bin/python -m pip install -q -r tools/requirements-test.txt && \
	  $(VENV313)/bin/python -m pip install -q --force-reinstall --no-deps $(WHEEL_DIR)/*.whl && \
	  $(VENV313)/bin/python -m pytest -q -p no:cacheprovider python/tests; \
	else echo "no CPython 3.13 here: the wheel was checked under 3.12 only"; fi

py-test: install
	$(PY) -m pytest -q python/tests

# The documentation: the guide and the format reference from docs/, the API reference from
# the installed module's docstrings and stubs. Every warning fails the build.
DOCS_BUILD := build/docs
$(VENV)/.docs-ready: tools/requirements-docs.txt | venv
	$(PY) -m pip install -q -r tools/requirements-docs.txt
	@touch $@

docs: install $(VENV)/.docs-ready
	$(PY) -m sphinx -b html -W --keep-going -n -q -E -d $(DOCS_BUILD)/doctrees docs $(DOCS_BUILD)/html
	@echo "documentation: $(DOCS_BUILD)/html/index.html"

# Lint and strict types of the Python package (their settings: pyproject.toml).
py-lint: venv
	$(VENV)/bin/ruff check python/navolith_sdk
	$(VENV)/bin/mypy python/navolith_sdk

stubtest: install
	@if [ -f python/navolith_sdk/_navolith_sdk.pyi ]; then \
	  cd build && ../$(VENV)/bin/python -m mypy.stubtest navolith_sdk._navolith_sdk; fi

test-sanitize: venv
	$(CMAKE) -S . -B build/sanitize -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
	  -DNAVOLITH_BUILD_TESTS=ON -DNAVOLITH_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	$(CMAKE) --build build/sanitize -j $(JOBS)
	# HDF5 asks for absurd buffers on some damaged files and copes when malloc refuses;
	# memory HDF5 itself loses on error paths is not ours to report.
	# Memory errors inside HDF5 itself on damaged files: fuzz/asan.supp.
	ASAN_OPTIONS=allocator_may_return_null=1:suppressions=$(abspath fuzz/asan.supp) \
	  LSAN_OPTIONS=suppressions=$(abspath fuzz/lsan.supp):print_suppressions=0 \
	  $(CTEST) --test-dir build/sanitize --output-on-failure -j $(JOBS)

# The extension built with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (with the system's shared HDF5, as test-sanitize), and the pytest suite run on it with
# the sanitizer runtime preloaded into the interpreter: CI's clang build and its check of
# the binding's memory use. The `navolith` command's tests run the installed wheel, and
# the wheel's own checks need the wheel: both are left out, and so are the out-of-memory
# tests, whose address-space limit leaves no room for the sanitizer's shadow memory.
# LeakSanitizer is off: the interpreter keeps much of its memory to the end.
ASAN_PY_BUILD := build/sanitize-python
ASAN_PYTEST_SELECTION ?= --ignore=python/tests/test_wheel.py --ignore=python/tests/test_cli.py \
  --ignore=python/tests/test_memory_limits.py
py-test-sanitize: venv
	@tools/ensure-fuzz-toolchain
	@[ -f $(ASAN_PY_BUILD)/CMakeCache.txt ] || CC=clang-16 CXX=clang++-16 $(CMAKE) -S . -B $(ASAN_PY_BUILD) -G Ninja \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNAVOLITH_SANITIZE=ON \
	  -DNAVOLITH_BUILD_PYTHON=ON -DNAVOLITH_BUILD_TESTS=OFF -DPython_EXECUTABLE=$(abspath $(PY))
	@$(CMAKE) $(ASAN_PY_BUILD) -DNAVOLITH_WERROR=$(if $(CI),ON,OFF) > /dev/null
	$(CMAKE) --build $(ASAN_PY_BUILD) -j $(JOBS) --target _navolith_sdk
	@rm -rf $(ASAN_PY_BUILD)/site && mkdir -p $(ASAN_PY_BUILD)/site
	@cp -r python/navolith_sdk $(ASAN_PY_BUILD)/site/ && cp $(ASAN_PY_BUILD)/python/_navolith_sdk*.so $(ASAN_PY_BUILD)/site/navolith_sdk/
	LD_PRELOAD=$$(clang-16 -print-file-name=libclang_rt.asan-x86_64.so) \
	  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:suppressions=$(abspath fuzz/asan.supp) \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 PYTHONPATH=$(abspath $(ASAN_PY_BUILD)/site) \
	  $(PY) -m pytest -q -p no:cacheprovider python/tests $(ASAN_PYTEST_SELECTION)

bench: install
	$(CMAKE) -S . -B build/bench -DNAVOLITH_BUILD_TESTS=OFF -DNAVOLITH_BUILD_BENCH=ON > /dev/null
	$(CMAKE) --build build/bench -j $(JOBS)
	@for b in build/bench/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true
	@for b in bench/*.py; do [ -f "$$b" ] && $(PY) "$$b"; done; true

# Coverage-guided fuzzing of the reader under ASan and UBSan: make fuzz FUZZ_SECONDS=600
# (FUZZ_FLAGS="-fork=1 -ignore_crashes=1" goes on past crashes, keeping each one).
# HDF5 asks for huge buffers when a damaged file declares huge metadata sizes, and copes
# when malloc refuses: the fuzzer lets malloc refuse too, and limits memory actually used.
FUZZ_SECONDS ?= 60
FUZZ_FLAGS ?=
FUZZ_BUILD := build/fuzz
fuzz: venv
	@tools/ensure-fuzz-toolchain
	@[ -f $(FUZZ_BUILD)/CMakeCache.txt ] || CC=clang-16 CXX=clang++-16 $(CMAKE) -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DNAVOLITH_BUILD_FUZZ=ON -DNAVOLITH_BUILD_TESTS=OFF
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target read_fuzzer
	@mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/artifacts
	@# Mutation runs without libFuzzer's leak check: inside HDF5 many inputs end with more
	@# mallocs than frees (blocks it keeps, the leak in fuzz/known), and each such input
	@# costs a full LeakSanitizer scan, five times fewer executions. The corpus is replayed
	@# with the check on afterwards.
	LSAN_OPTIONS=suppressions=fuzz/lsan.supp:print_suppressions=0 ASAN_OPTIONS=allocator_may_return_null=1 \
	  $(FUZZ_BUILD)/fuzz/read_fuzzer $(FUZZ_BUILD)/corpus fuzz/seeds -dict=fuzz/nvl.dict \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1048576 -print_final_stats=1 \
	  -detect_leaks=0 -artifact_prefix=$(FUZZ_BUILD)/artifacts/ $(FUZZ_FLAGS)
	LSAN_OPTIONS=suppressions=fuzz/lsan.supp:print_suppressions=0 ASAN_OPTIONS=allocator_may_return_null=1 \
	  $(FUZZ_BUILD)/fuzz/read_fuzzer $(FUZZ_BUILD)/corpus fuzz/seeds -runs=0 -timeout=10 -rss_limit_mb=2048 \
	  -malloc_limit_mb=1048576 -artifact_prefix=$(FUZZ_BUILD)/artifacts/leak-

# Windowed reads of the seeds' mutations, checked against the whole read.
fuzz-window: venv
	@tools/ensure-fuzz-toolchain
	@[ -f $(FUZZ_BUILD)/CMakeCache.txt ] || CC=clang-16 CXX=clang++-16 $(CMAKE) -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DNAVOLITH_BUILD_FUZZ=ON -DNAVOLITH_BUILD_TESTS=OFF
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target window_fuzzer
	@mkdir -p $(FUZZ_BUILD)/corpus-window $(FUZZ_BUILD)/artifacts
	LSAN_OPTIONS=suppressions=fuzz/lsan.supp:print_suppressions=0 ASAN_OPTIONS=allocator_may_return_null=1 \
	  $(FUZZ_BUILD)/fuzz/window_fuzzer $(FUZZ_BUILD)/corpus-window fuzz/seeds -dict=fuzz/nvl.dict \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1048576 -print_final_stats=1 \
	  -detect_leaks=0 -artifact_prefix=$(FUZZ_BUILD)/artifacts/window- $(FUZZ_FLAGS)

# The reader on intact HDF5 images whose content the fuzzer chooses (no seeds needed).
fuzz-content: venv
	@tools/ensure-fuzz-toolchain
	@[ -f $(FUZZ_BUILD)/CMakeCache.txt ] || CC=clang-16 CXX=clang++-16 $(CMAKE) -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DNAVOLITH_BUILD_FUZZ=ON -DNAVOLITH_BUILD_TESTS=OFF
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target content_fuzzer
	@mkdir -p $(FUZZ_BUILD)/corpus-content $(FUZZ_BUILD)/artifacts
	LSAN_OPTIONS=suppressions=fuzz/lsan.supp:print_suppressions=0 \
	  $(FUZZ_BUILD)/fuzz/content_fuzzer $(FUZZ_BUILD)/corpus-content \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/artifacts/content- $(FUZZ_FLAGS)

# Journal replay on arbitrary bytes, from the seeds of fuzz/make_journal_seeds.py.
fuzz-journal: venv
	@tools/ensure-fuzz-toolchain
	@[ -f $(FUZZ_BUILD)/CMakeCache.txt ] || CC=clang-16 CXX=clang++-16 $(CMAKE) -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DNAVOLITH_BUILD_FUZZ=ON -DNAVOLITH_BUILD_TESTS=OFF
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target journal_fuzzer
	@mkdir -p $(FUZZ_BUILD)/corpus-journal $(FUZZ_BUILD)/artifacts
	LSAN_OPTIONS=suppressions=fuzz/lsan.supp:print_suppressions=0 \
	  $(FUZZ_BUILD)/fuzz/journal_fuzzer $(FUZZ_BUILD)/corpus-journal fuzz/journal_seeds \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/artifacts/journal- $(FUZZ_FLAGS)

# The NMEA parser on arbitrary bytes, from the seeds of fuzz/make_nmea_seeds.py; what it
# finds goes to fuzz/nmea_regressions, which the core's tests replay.
fuzz-nmea: venv
	@tools/ensure-fuzz-toolchain
	@[ -f $(FUZZ_BUILD)/CMakeCache.txt ] || CC=clang-16 CXX=clang++-16 $(CMAKE) -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DNAVOLITH_BUILD_FUZZ=ON -DNAVOLITH_BUILD_TESTS=OFF
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target nmea_fuzzer
	@mkdir -p $(FUZZ_BUILD)/corpus-nmea $(FUZZ_BUILD)/artifacts
	LSAN_OPTIONS=suppressions=fuzz/lsan.supp:print_suppressions=0 \
	  $(FUZZ_BUILD)/fuzz/nmea_fuzzer $(FUZZ_BUILD)/corpus-nmea fuzz/nmea_seeds -dict=fuzz/nmea.dict \
	  -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/artifacts/nmea- $(FUZZ_FLAGS)

# Formats the C++ sources with the repository's .clang-format; format-check fails on any
# difference (CI runs it).
format: venv
	git ls-files '*.cpp' '*.hpp' | xargs $(VENV)/bin/clang-format -i

format-check: venv
	git ls-files '*.cpp' '*.hpp' | xargs $(VENV)/bin/clang-format --dry-run -Werror

clean:
	rm -rf build dist
