# make demo   install dependencies, build, start kelvane on the simulated cluster
# make check  install dependencies, build, run the whole test suite
# make fuzz   install clang, build the fuzz targets, run each FUZZ_SECONDS (30)
# make format lay the C++ sources out by .clang-format; make format-check: only report
# Variables: WERROR=1 warnings as errors, SANITIZE=1 AddressSanitizer + UBSan
# (in build-asan), RELEASE=1 an optimised Release build (in build-release).
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
CMAKE_FLAGS ?=
ifeq ($(SANITIZE),1)
  BUILD := build-asan
  CMAKE_FLAGS += -DKELVANE_SANITIZE=ON -DKELVANE_BENCH=OFF
endif
ifeq ($(RELEASE),1)
  BUILD := build-release
  CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=Release
endif
ifeq ($(WERROR),1)
  CMAKE_FLAGS += -DKELVANE_WERROR=ON
endif

.PHONY: all deps build demo check bench fuzz format format-check clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) > /dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./$(BUILD)/kelvane --demo

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	bash bench/run.sh $(BUILD)

fuzz:
	@scripts/install-deps.sh fuzz
	JOBS=$(JOBS) bash fuzz/run.sh $(FUZZ_SECONDS)

SOURCES = $(shell git ls-files 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.cpp' 'fuzz/*.cpp')

format:
	@clang-format -i $(SOURCES)

format-check:
	@clang-format --dry-run -Werror $(SOURCES)

clean:
	rm -rf build build-asan build-release build-fuzz
