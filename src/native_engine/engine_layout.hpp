#pragma once
// Where an installed speech engine lies: the first engine folder, of the
// data folder's then the resource folder's, that holds a whole model and a
// server program.

#include "core/result.hpp"
#include "core/settings.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace varnet {

// The folders that may hold an engine folder, in the order they are searched;
// an empty path is a folder that could not be resolved.
struct EngineRoots {
  std::filesystem::path data_folder;      // where the installer writes
  std::filesystem::path resource_folder;  // shipped beside the program
};

struct NativeEngineLayout {
  std::filesystem::path server;
  std::filesystem::path model;
  std::string device;  // "cuda" or "cpu"
};

inline constexpr const char* kEngineNotInstalled = "backend nativo whisper.cpp não instalado";

std::filesystem::path engine_folder(const Settings& settings, const std::filesystem::path& root);

struct ServerProgram {
  std::string name;
  bool cuda_build;
};
// The server's file names in the order they are searched, only this
// platform's: a stray program of another platform could never run here and
// must not hide one that can.
std::vector<ServerProgram> server_programs();

// A regular file, not a link, of at least `min_bytes`; unreadable is not.
bool is_whole_file(const std::filesystem::path& path, std::uint64_t min_bytes);

Result<NativeEngineLayout> locate_native_engine(const Settings& settings, const EngineRoots& roots);

}  // namespace varnet
