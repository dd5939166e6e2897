// Google Benchmark: the key definitions file reader on a file of 200
// definitions, the writer, the key decoder in bytes per second, and
// draw_window after one change, in both screen kinds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "files/files.h"
#include "keyfile/keyfile.h"
#include "screen/screen.h"
#include "terminal/terminal.h"
#include "terminal/testing.h"

namespace vux::bench {

namespace {

constexpr int key_bindings_in_file = 170;

constexpr const char* operation_words[] = {
    "widen", "extend", "first", "last", "previous", "next", "upline", "downline",
    "up", "down", "left", "right", "goto", "accept", "newline", "undo", "redo",
    "copy", "delete", "record", "playback", "look", "help", "exit",
};

// 170 key bindings (Ctrl-X and two letters, all different) and 30 terminal
// strings: 200 definition lines, as many as the table takes without refusing.
std::string key_file_of_200_definitions() {
    std::string text = "# 200 definitions\n";
    for (int i = 0; i < key_bindings_in_file; ++i) {
        const char first = char('a' + i / 26), second = char('a' + i % 26);
        text += std::string("[") + operation_words[i % std::size(operation_words)] + "] = \"\\030" + first +
                second + "\" = \"Ctrl-X " + first + " " + second + "\"\n";
    }
    for (int i = key_bindings_in_file; i < 200; ++i) {
        text += std::string(i % 2 ? "[term-init]" : "[term-done]") + " = \"\\E[" + std::to_string(i) +
                "m\" = \"colour " + std::to_string(i) + "\"\n";
    }
    return text;
}

// A private folder with the file in it, removed at the end.
struct Scratch {
    std::filesystem::path folder;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vux-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

void read_file(const std::string& path) {
    reset_binding_tables();
    file_locations.key_file_path = path;
    read_key_definitions();
}

void BM_ReadKeyFile(benchmark::State& state) {
    Scratch scratch;
    const std::string path = (scratch.folder / "vux.key").string();
    const std::string text = key_file_of_200_definitions();
    std::ofstream(path, std::ios::binary) << text;
    for (auto _ : state) {
        read_file(path);
        benchmark::DoNotOptimize(definition_count);
    }
    // The terminal strings replace the built-in ones; the bindings are added.
    if (key_file_error_count != 0 || definition_count != builtin_count + key_bindings_in_file) {
        state.SkipWithError("the file did not read cleanly");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
    state.counters["definitions"] = double(definition_count);
}
BENCHMARK(BM_ReadKeyFile);

// The text the writer puts into the file, from the table the file above gives.
void BM_KeyDefinitionsText(benchmark::State& state) {
    Scratch scratch;
    const std::string path = (scratch.folder / "vux.key").string();
    std::ofstream(path, std::ios::binary) << key_file_of_200_definitions();
    read_file(path);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = key_definitions_text();
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(std::int64_t(bytes));
}
BENCHMARK(BM_KeyDefinitionsText);

// The whole writer: a temporary file written, flushed to the disk and renamed.
void BM_WriteKeyFile(benchmark::State& state) {
    Scratch scratch;
    const std::string path = (scratch.folder / "vux.key").string();
    std::ofstream(path, std::ios::binary) << key_file_of_200_definitions();
    read_file(path);
    private_key_file_path = path;
    for (auto _ : state) write_key_definitions();
}
BENCHMARK(BM_WriteKeyFile)->Unit(benchmark::kMicrosecond);

// What a terminal sends while someone types and uses the function keys.
std::string typed_keys() {
    const std::vector<std::string> keys = {
        "widen", "\r", "\x1bOP", "\x1b[15~", "\x1b[1;5P", "\x1b[1;5A", "\x1bg", "\x1b[24~", "\t",
        "\x1b[3~", "\x1b[5~", "\x1b[Z", "-look", "\x7f", "\x1b[11^", "\x1b\x1b[11~", "=exit", "\r",
    };
    std::string bytes;
    while (bytes.size() < 64 * 1024) {
        for (const std::string& key : keys) bytes += key;
    }
    return bytes;
}

void BM_KeyDecoder(benchmark::State& state) {
    const std::string input = typed_keys();
    for (auto _ : state) {
        std::string_view pending = input;
        int keys = 0;
        while (!pending.empty()) {
            DecodedKey key = decode_key(pending, false, true);
            std::size_t taken = key.kind == Decoded::key ? key.consumed : 1;
            pending.remove_prefix(taken);
            ++keys;
        }
        benchmark::DoNotOptimize(keys);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.size()));
}
BENCHMARK(BM_KeyDecoder);

// draw_window after a change to one binding: its line is rebuilt and written,
// and the bytes are sent (to /dev/null). Argument 0: ANSI mode; 1: BIOS mode.
void BM_DrawWindowAfterOneChange(benchmark::State& state) {
    const bool bios = state.range(0) == 1;
    setenv("SCREEN", bios ? "bios 24 80" : "ansi 24 80", 1);
    const int null_output = open("/dev/null", O_WRONLY | O_CLOEXEC);
    term_set_output_fd(null_output);
    term_reset_for_tests();
    reset_binding_tables();
    int rows = 0, columns = 0;
    term_start(rows, columns);
    set_screen_size(rows, columns);
    layout.window_height = set_up_window(layout.last_column);
    clear_screen();
    place_window(0);
    draw_window(0);
    term_flush();
    KeyDefinition* widen = last_definition_with_code(1);
    const std::string representations[] = {"F1", "Alt-F1"};
    std::size_t turn = 0;
    for (auto _ : state) {
        widen->representation = representations[++turn % 2];
        mark_window_line(1);
        draw_window(0);
        term_flush();
    }
    term_end();
    term_reset_for_tests();
    term_set_output_fd(1);
    close(null_output);
    unsetenv("SCREEN");
}
BENCHMARK(BM_DrawWindowAfterOneChange)->Arg(0)->Arg(1);

}  // namespace

}  // namespace vux::bench

BENCHMARK_MAIN();
