# make demo   install dependencies, build, start kelvane on the simulated cluster
# make check  install dependencies, build, run the whole test suite
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(SANITIZE),1)
  BUILD := build-asan
  CMAKE_FLAGS += -DKELVANE_SANITIZE=ON -DKELVANE_BENCH=OFF
endif
ifeq ($(WERROR),1)
  CMAKE_FLAGS += -DKELVANE_WERROR=ON
endif

.PHONY: all deps build demo check bench fuzz clean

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

fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz -DKELVANE_TESTS=OFF -DKELVANE_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
	cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf build build-asan build-fuzz
