// The fuzz targets, one line each: KORVANE_FUZZ_TARGET(name) stands for the entry function
// name_entry, the libFuzzer program build/fuzz/name_fuzz and the inputs in fuzz/corpus/name and
// fuzz/regressions/name. fuzz/CMakeLists.txt reads this list too; a new target takes one line.
KORVANE_FUZZ_TARGET(request)
KORVANE_FUZZ_TARGET(config)
KORVANE_FUZZ_TARGET(origin_text)
KORVANE_FUZZ_TARGET(version)
KORVANE_FUZZ_TARGET(zip_name)
