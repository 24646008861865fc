#!/usr/bin/env bash
# Builds the data-packet fuzz target with clang's libFuzzer (ASan + UBSan) and runs it.
# Not part of the normal build or CI. Usage: scripts/fuzz-datapacket.sh [seconds] [extra libFuzzer flags]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN="${1:-60}"
shift || true
OUT="${FUZZ_DIR:-build-fuzz}"
mkdir -p "$OUT/moc" "$OUT/corpus"
CXX="${CXX_FUZZ:-clang++}"
MOC="${MOC:-/usr/lib/qt6/libexec/moc}"
QT_FLAGS="$(pkg-config --cflags Qt6Core)"
QT_LIBS="$(pkg-config --libs Qt6Core)"
SOURCES=(
    common/ClientDataSet.cpp common/DataPacket.cpp common/DataSetHelpers.cpp common/Field.cpp
    common/FieldDefs.cpp common/FieldTypes.cpp common/FilterExpression.cpp common/FormatFloat.cpp
    common/FormatSettings.cpp common/FormatSql.cpp common/RecordLayout.cpp common/Util.cpp common/Variant.cpp
    common/AnsiCodePage.cpp
)
"$MOC" common/ClientDataSet.h -o "$OUT/moc/moc_ClientDataSet.cpp"
FLAGS=(-std=c++20 -O1 -g -fPIC -Icommon $QT_FLAGS -DKOLM_VERSION_STRING=\"fuzz\" -DKOLM_VERSION_MAJOR=0
       -DKOLM_VERSION_MINOR=0 -DKOLM_VERSION_PATCH=0)
LIBS=($QT_LIBS $(pkg-config --libs libzip) -lz -lcrypto)
# One object per source: the library objects are shared by the seed writer and the fuzzer.
SAN=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
OBJECTS=()
for src in "${SOURCES[@]}" "$OUT/moc/moc_ClientDataSet.cpp"; do
    obj="$OUT/obj/$(basename "${src%.cpp}").o"
    mkdir -p "$OUT/obj"
    "$CXX" "${FLAGS[@]}" "${SAN[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
    OBJECTS+=("$obj")
done
"$CXX" "${FLAGS[@]}" "${SAN[@]}" -DKOLM_FUZZ_SEED_MAIN -c tests/fuzz/fuzz_datapacket.cpp -o "$OUT/obj/seed_main.o"
"$CXX" "${SAN[@]}" "$OUT/obj/seed_main.o" "${OBJECTS[@]}" "${LIBS[@]}" -o "$OUT/seed_datapacket"
"$CXX" "${FLAGS[@]}" "${SAN[@]}" -fsanitize=fuzzer -c tests/fuzz/fuzz_datapacket.cpp -o "$OUT/obj/fuzz_main.o"
"$CXX" "${SAN[@]}" -fsanitize=fuzzer "$OUT/obj/fuzz_main.o" "${OBJECTS[@]}" "${LIBS[@]}" -o "$OUT/fuzz_datapacket"
"$OUT/seed_datapacket" "$OUT/corpus"
exec "$OUT/fuzz_datapacket" "$OUT/corpus" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$OUT/" "$@"
