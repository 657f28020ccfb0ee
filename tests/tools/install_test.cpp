// The installers against real downloads over HTTPS on loopback.

#include "tools/media_tools.hpp"
#include "tools/tool_install.hpp"
#include "tools/twitchdl.hpp"

#include "support/eventually.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/test_api.hpp"
#include "tool_downloads.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

namespace varnet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ToolDownloads;

const std::string kWrap = "Não foi possível preparar TwitchDownloaderCLI 1.56.5: ";

Settings twitchdl_settings(const std::string& url, const std::string& digest) {
  Settings settings;
  settings.twitchdl_archive_url = url;
  settings.twitchdl_archive_sha256 = digest;
  return settings;
}

std::vector<std::string> leftovers(const fs::path& tools) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tools)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

TEST(TwitchdlInstall, PackagesTable) {
  auto& downloads = ToolDownloads::shared();
  const std::string good = downloads.digest("td-good.zip");
  const struct {
    const char* name;
    std::string url;
    std::string digest;
    std::string inner;  // empty: installed
  } cases[] = {
      {"good", downloads.url("td-good.zip"), good, ""},
      {"through an https redirect", downloads.url_of("redirect", "td-good.zip"), good, ""},
      {"wrong digest", downloads.url("td-good.zip"), std::string(64, '0'),
       "Instalador recusou o pacote: SHA256 divergente: pacote recusado; nenhum executavel foi instalado."},
      {"missing file", downloads.url("td-missing.zip"), downloads.digest("td-missing.zip"),
       "Instalador recusou o pacote: Arquivo obrigatorio ausente: COPYRIGHT.txt"},
      {"name twice in other case", downloads.url("td-duplicate.zip"), downloads.digest("td-duplicate.zip"),
       "Instalador recusou o pacote: Entrada ZIP duplicada recusada."},
      {"link entry", downloads.url("td-link.zip"), downloads.digest("td-link.zip"),
       "Instalador recusou o pacote: Link ZIP recusado."},
      {"program too small", downloads.url("td-small.zip"), downloads.digest("td-small.zip"),
       "Instalador recusou o pacote: Tamanho invalido: TwitchDownloaderCLI"},
      {"subfolder entry", downloads.url("td-subfolder.zip"), downloads.digest("td-subfolder.zip"),
       "Instalador recusou o pacote: Caminho ZIP inseguro recusado."},
      {"redirect to http", downloads.url_of("redirect-http", "td-good.zip"), good,
       "Instalador recusou o pacote: Redirect sem HTTPS recusado."},
      {"not found", downloads.url_of("status", "404"), good, "Instalador recusou o pacote: HTTP Error 404: Not Found"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path tools = dir.path() / "media-tools";
    TwitchdlInstaller installer(twitchdl_settings(c.url, c.digest));
    const auto result = installer.install_twitchdl(tools);
    if (c.inner.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.failure().text;
      EXPECT_EQ(result.value(), twitchdl_exe_path(tools)) << c.name;
      EXPECT_TRUE(twitchdl_ready(tools, c.digest)) << c.name;
      EXPECT_EQ(installer.last_twitchdl_install_error(), std::nullopt) << c.name;
      EXPECT_EQ(::access(twitchdl_exe_path(tools).c_str(), X_OK), 0) << c.name;
    } else {
      const std::string expected = kWrap + c.inner +
                                   " Reinicie o Varnet para tentar novamente; verifique rede, espaço em disco e "
                                   "permissões da pasta media-tools.";
      EXPECT_EQ(result.failure().text, expected) << c.name;
      EXPECT_EQ(installer.last_twitchdl_install_error(), expected) << c.name;
      EXPECT_FALSE(fs::exists(twitchdl_folder(tools))) << c.name;
    }
    EXPECT_EQ(leftovers(tools), std::vector<std::string>{}) << c.name << ": the work folder is removed";
  }
}

TEST(TwitchdlInstall, StalledDownloadIsKilledAndASecondCallerIsBusy) {
  auto& downloads = ToolDownloads::shared();
  TempDir dir;
  const fs::path tools = dir.path() / "media-tools";
  Settings settings = twitchdl_settings(downloads.url_of("stall", "td-good.zip"), downloads.digest("td-good.zip"));
  settings.twitchdl_install_time_limit_ms = 5000;
  TwitchdlInstaller installer(settings);

  auto first = std::async(std::launch::async, [&] { return installer.install_twitchdl(tools); });
  // Once its download has reached the server, the first install holds the installer.
  testing::eventually([&] { return downloads.requests_of("stall", "td-good.zip") > 0; }, std::chrono::seconds(5));
  ASSERT_GE(downloads.requests_of("stall", "td-good.zip"), 1u);
  const auto second = installer.install_twitchdl(tools);
  EXPECT_EQ(second.failure().text, "A instalação Twitch está em andamento. Aguarde e tente novamente.");
  EXPECT_EQ(installer.last_twitchdl_install_error(), std::nullopt);

  const auto timed_out = first.get().failure().text;
  EXPECT_EQ(timed_out, kWrap +
                           "Instalação Twitch excedeu o limite de tempo (150 segundos no máximo). Reinicie o Varnet "
                           "para tentar novamente; verifique rede, espaço em disco e permissões da pasta media-tools.");
  EXPECT_EQ(leftovers(tools), std::vector<std::string>{});
}

TEST(TwitchdlInstall, AnInstallerWhoseExitCannotBeCheckedFailsAtOnce) {
  auto& downloads = ToolDownloads::shared();
  TempDir dir;
  const fs::path tools = dir.path() / "media-tools";
  Settings settings = twitchdl_settings(downloads.url("td-good.zip"), downloads.digest("td-good.zip"));
  settings.twitchdl_install_time_limit_ms = 8000;
  TwitchdlInstaller installer(settings);
  // With SIGCHLD ignored the system reaps the installer itself, so its exit can no longer be checked.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &previous);
  const auto began = std::chrono::steady_clock::now();
  const auto installed = installer.install_twitchdl(tools);
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.failure().text,
            kWrap +
                "Não foi possível acompanhar o instalador Twitch. Reinicie o Varnet para tentar novamente; verifique "
                "rede, espaço em disco e permissões da pasta media-tools.");
  EXPECT_EQ(leftovers(tools), std::vector<std::string>{});
}

TEST(TwitchdlInstall, UnverifiedFolderIsMovedAsideAndVerifiedOneReturnsAtOnce) {
  auto& downloads = ToolDownloads::shared();
  TempDir dir;
  const fs::path tools = dir.path() / "media-tools";
  fs::create_directories(twitchdl_folder(tools));
  TwitchdlInstaller installer(twitchdl_settings(downloads.url("td-good.zip"), downloads.digest("td-good.zip")));
  ASSERT_TRUE(installer.install_twitchdl(tools));
  const auto aside = leftovers(tools);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].starts_with(".twitchdownloader-incomplete-"));

  TwitchdlInstaller offline(twitchdl_settings(downloads.url_of("status", "500"), downloads.digest("td-good.zip")));
  EXPECT_TRUE(offline.install_twitchdl(tools));
}

TEST(TwitchdlInstall, ToolsFolderThatIsALinkIsRefused) {
  auto& downloads = ToolDownloads::shared();
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "media-tools");
  TwitchdlInstaller installer(twitchdl_settings(downloads.url("td-good.zip"), downloads.digest("td-good.zip")));
  EXPECT_TRUE(installer.install_twitchdl(dir.path() / "media-tools")
                  .failure()
                  .text.starts_with(kWrap + "A pasta media-tools não pode ser um link ou junction."));
}

Settings cut_tool_settings() {
  auto& downloads = ToolDownloads::shared();
  Settings settings = twitchdl_settings(downloads.url("td-good.zip"), downloads.digest("td-good.zip"));
  settings.ytdlp_url = downloads.url("yt-dlp");
  settings.ytdlp_sha256 = downloads.digest("yt-dlp");
  settings.ffmpeg_archive_url = downloads.url("ffmpeg.tar.xz");
  settings.ffmpeg_archive_sha256 = downloads.digest("ffmpeg.tar.xz");
  settings.test_ca_file = downloads.ca_file();
  settings.tool_retry_pause_ms = 10;
  return settings;
}

TEST(CutToolsInstall, InstallsEverythingVerifiedThenNothingMore) {
  TempDir data;
  const Settings settings = cut_tool_settings();
  ToolsState state(settings);
  const auto installed = install_media_tools(settings, data.path(), state);
  ASSERT_TRUE(installed) << installed.failure().text;
  const fs::path tools = installed.value();
  EXPECT_EQ(tools, data.path() / "media-tools");
  EXPECT_TRUE(cut_tools_present(tools));
  EXPECT_FALSE(ffmpeg_tools_missing(tools));
  EXPECT_TRUE(twitch_cut_ready(tools, settings.twitchdl_archive_sha256));
  for (const auto& program : {ytdlp_path(tools), ffmpeg_path(tools), ffprobe_path(tools)}) {
    EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;
  }
  EXPECT_FALSE(fs::exists(tools / "ffmpeg-extract"));
  EXPECT_FALSE(fs::exists(tools / "ffmpeg-release.tar.xz"));
  EXPECT_EQ(leftovers(tools), std::vector<std::string>{});

  Settings offline = settings;
  offline.ytdlp_url = offline.ffmpeg_archive_url = ToolDownloads::shared().url_of("status", "500");
  EXPECT_TRUE(install_media_tools(offline, data.path(), state));
}

TEST(CutToolsInstall, DownloadsCutHalfwayResumeOnTheNextAttempt) {
  auto& downloads = ToolDownloads::shared();
  TempDir data;
  Settings settings = cut_tool_settings();
  settings.ytdlp_url = downloads.url_of("cut-once", "yt-dlp");
  settings.ffmpeg_archive_url = downloads.url_of("cut-once", "ffmpeg.tar.xz");
  ToolsState state(settings);
  const auto installed = install_media_tools(settings, data.path(), state);
  ASSERT_TRUE(installed) << installed.failure().text;
  EXPECT_TRUE(cut_tools_present(*installed));
  EXPECT_FALSE(ffmpeg_tools_missing(*installed));
  EXPECT_EQ(leftovers(*installed), std::vector<std::string>{});
}

TEST(CutToolsInstall, Failures) {
  auto& downloads = ToolDownloads::shared();
  const struct {
    const char* name;
    std::function<void(Settings&)> change;
    std::string failure_start;
    bool ytdlp_installed;
  } cases[] = {
      {"yt-dlp digest", [](Settings& s) { s.ytdlp_sha256 = std::string(64, '0'); },
       "SHA256 divergente: yt-dlp recusado; nada foi instalado.", false},
      {"yt-dlp not found", [&](Settings& s) { s.ytdlp_url = downloads.url_of("status", "404"); },
       "curl: (22) The requested URL returned error: 404", false},
      {"FFmpeg digest", [](Settings& s) { s.ffmpeg_archive_sha256 = std::string(64, '0'); },
       "SHA256 divergente: FFmpeg recusado; nada foi instalado.", true},
      {"archive without ffprobe",
       [&](Settings& s) {
         s.ffmpeg_archive_url = downloads.url("ffmpeg-no-ffprobe.tar.xz");
         s.ffmpeg_archive_sha256 = downloads.digest("ffmpeg-no-ffprobe.tar.xz");
       },
       "O pacote não contém ffprobe válido. Tente instalar as ferramentas novamente.", true},
  };
  for (const auto& c : cases) {
    TempDir data;
    Settings settings = cut_tool_settings();
    c.change(settings);
    ToolsState state(settings);
    const auto result = install_media_tools(settings, data.path(), state);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.failure().text.starts_with(c.failure_start)) << c.name << ": " << result.failure().text;
    const fs::path tools = data.path() / "media-tools";
    EXPECT_EQ(fs::exists(ytdlp_path(tools)), c.ytdlp_installed) << c.name;
    EXPECT_EQ(leftovers(tools), std::vector<std::string>{}) << c.name;
    for (const auto& entry : fs::directory_iterator(tools)) {
      EXPECT_NE(entry.path().extension(), ".part") << c.name << ": an empty or refused download is not kept";
    }
    EXPECT_FALSE(fs::exists(tools / "ffmpeg-extract")) << c.name;
  }
}

TEST(CutToolsInstall, ArchiveWithoutFfprobeStillInstallsFfmpeg) {
  auto& downloads = ToolDownloads::shared();
  TempDir data;
  Settings settings = cut_tool_settings();
  settings.ffmpeg_archive_url = downloads.url("ffmpeg-no-ffprobe.tar.xz");
  settings.ffmpeg_archive_sha256 = downloads.digest("ffmpeg-no-ffprobe.tar.xz");
  ToolsState state(settings);
  (void)install_media_tools(settings, data.path(), state);
  EXPECT_TRUE(is_tool_file(ffmpeg_path(data.path() / "media-tools")));
  EXPECT_FALSE(fs::exists(data.path() / "media-tools" / "ffmpeg-release.tar.xz"));
}

TEST(InstallRoute, AnswersWhatIsReady) {
  TempDir data;
  testing::TestApi api(cut_tool_settings(), data.path());
  const auto ready =
      testing::exchange(api.port(), testing::make_request("POST", "/v1/cut-download/install", api.port()));
  EXPECT_EQ(ready.status, 200u);
  EXPECT_EQ(
      ready.body,
      R"({"status":"ready","twitchCutDownloadError":null,"twitchCutDownloadReady":true,"ytdlpCutDownload":true})");

  Settings broken = cut_tool_settings();
  broken.twitchdl_archive_sha256 = std::string(64, '0');
  TempDir other;
  testing::TestApi second(broken, other.path());
  const auto partial = Json::parse(
      testing::exchange(second.port(), testing::make_request("POST", "/v1/cut-download/install", second.port())).body);
  EXPECT_EQ(partial["twitchCutDownloadReady"], false);
  EXPECT_TRUE(partial["twitchCutDownloadError"].get<std::string>().starts_with(kWrap));

  testing::TestApi nowhere(cut_tool_settings());
  const auto refused =
      testing::exchange(nowhere.port(), testing::make_request("POST", "/v1/cut-download/install", nowhere.port()));
  EXPECT_EQ(refused.status, 503u);
  EXPECT_TRUE(Json::parse(refused.body)["error"].get<std::string>().starts_with(
      "Falha ao instalar as ferramentas de corte: não foi possível localizar a pasta de dados do Varnet: "));
}

}  // namespace
}  // namespace varnet
