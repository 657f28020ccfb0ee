#pragma once
// Every product constant of the agent. Components take what they need from a
// Settings value through their constructors; tests build their own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace varnet {

struct Settings {
  // Product
  std::string product_name = "Brixley Varnet";
  std::string identifier = "com.orlenta.varnet";
  std::string version = "0.1.21";

  // Local API
  std::string api_host = "127.0.0.1";
  std::uint16_t api_port = 17842;
  // Largest request head: room for a long signed media address.
  std::uint32_t api_head_limit_bytes = 64 * 1024;
  // Largest request body read into memory; room for a 15 MiB editor upload.
  std::uint64_t api_body_limit_bytes = 32ull * 1024 * 1024;
  // Largest JSON body: what the routes carry with room to spare.
  std::uint64_t api_json_body_limit_bytes = 1024 * 1024;
  int api_idle_timeout_ms = 60000;  // waiting for the next request's head
  int api_io_timeout_ms = 60000;    // each body read and each write
  // Receiving one whole request, head and body, however fast it comes.
  int api_request_limit_ms = 120000;
  // Longest chunk line of a body (size and extensions) and trailer section.
  std::uint32_t api_chunk_line_limit_bytes = 8 * 1024;
  // Connections served at once; fewer when the descriptor limit is low.
  std::size_t api_max_connections = 512;
  // How long stopping the API waits for the requests still running.
  int api_stop_limit_ms = 5000;

  // The service's site: its apex domain and, derived from it, "app." + apex.
  std::string site_apex_domain = "orlenta.example";
  std::string site_page_url = "https://orlenta.example/varnet?from=varnet";

  // The maker's object storage: update manifest and installers.
  std::string release_host = "orlenta-varnet-releases.objectstore.example";
  std::string installer_path_prefix = "/orlenta-varnet-setup-v";
  std::string installer_path_suffix = ".exe";

  // Pairing links: orlenta://connect?token=...&origin=...
  std::string deep_link_scheme = "orlenta";

  // Origins under which the window's own interface is served. The window's
  // web view serves it from the app scheme (see docs/platform.md).
  std::array<std::string, 3> packaged_origins = {
      "varnet://localhost",
      "http://varnet.localhost",
      "https://varnet.localhost",
  };

  // Window
  int window_width = 1000;
  int window_height = 720;
  int window_min_width = 760;
  int window_min_height = 560;

  // Second launch: probe and hand-off to the running instance
  int probe_timeout_ms = 120;
  int forward_connect_timeout_ms = 250;
  int forward_write_timeout_ms = 500;
  int focus_connect_timeout_ms = 200;
  int focus_read_timeout_ms = 500;
  int first_sizing_delay_ms = 250;
  // How often the web view's temporary folder is swept of copies whose write
  // was abandoned, and how long such a copy must have stood unchanged.
  int web_temp_sweep_ms = 20000;
  // What the page may store, as a share of the whole disk that holds it: a VOD's
  // segments and its joined copy count; the join's temporary copy, as large as
  // the joined copy, lies beside them uncounted. 40% leaves the system at least
  // 40% of the disk even then (docs/decisions.md).
  double web_store_disk_share = 0.4;
  // The free room the store never takes from its disk, whatever the share allows:
  // the smaller of these two. Browsers start evicting below the same figures;
  // the page weighs room only as a job starts, so it keeps them as its floor.
  std::uint64_t web_store_disk_margin_bytes = 2'000'000'000;
  double web_store_disk_margin_share = 0.1;

  // Kick: the hosts its web player talks to, the browser it passes for, and
  // the limits of the playback resolution and the HLS proxy
  std::string kick_site_host = "kick.com";
  std::string kick_api_host = "web.kick.com";
  std::string kick_stream_host = "stream.kick.com";
  std::string kick_cdn_suffix = ".cloudfront.net";
  std::string kick_user_agent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126 Safari/537.36";
  int kick_connect_timeout_ms = 10000;
  int kick_playback_timeout_ms = 30000;
  int kick_proxy_timeout_ms = 120000;  // the whole segment body included
  std::size_t kick_body_cap = 2097152;
  int kick_max_redirects = 5;
  std::size_t kick_learned_hosts_max = 128;
  // A request header naming a watch: proxy failures of requests that carry
  // it are noted for whoever registered that watch (a Kick cut).
  std::string kick_watch_header = "X-Varnet-Watch";

  // Outgoing HTTPS test seams, empty in the product: a CURLOPT_CONNECT_TO
  // entry sending every host to a loopback fake, and that fake's CA file.
  std::string test_connect_to;
  std::string test_ca_file;

  // Downloads of the media tools and the speech model: an attempt ends only
  // when its transfer stalls (under this rate for the whole window), never on
  // its total time, and the next attempt resumes from the bytes kept.
  int download_stall_window_s = 60;
  int download_stall_bytes_per_s = 1024;
  int download_connect_time_limit_s = 30;

  // Logging
  std::size_t log_file_max_bytes = 40000;

  // Media tools: pinned releases, each checked against its SHA-256 before use
  std::string media_tools_folder = "media-tools";
  // In the agent's data folder, 0700: the copy that every tool run's holder
  // starts from where the system refuses to run it from memory.
  std::string holder_folder = "process-holder";
  std::string ytdlp_url = "https://github.com/yt-dlp/yt-dlp/releases/download/2026.10.26/yt-dlp_linux";
  std::string ytdlp_sha256 = "767ba9dce7052aa196f8b12652f433d76de128ba168966fa84b6394d5e6c6795";
  std::string ffmpeg_archive_url =
      "https://github.com/BtbN/FFmpeg-Builds/releases/download/autobuild-2026-07-31-14-10/"
      "ffmpeg-n7.1.5-12-g1fdbca85aa-linux64-gpl-7.1.tar.xz";
  std::string ffmpeg_archive_sha256 = "c1e6caf48923dd8e6bc5e54d51ba70c321175b8162ae9c414c392990e72f0e79";
  int tool_download_attempts = 3;
  int tool_retry_pause_ms = 1000;  // times the attempt's number
  int tool_unpack_time_limit_s = 120;

  // TwitchDownloaderCLI (its version is fixed by the tools code's receipt)
  std::string twitchdl_archive_url =
      "https://github.com/lay295/TwitchDownloader/releases/download/1.56.5/TwitchDownloaderCLI-1.56.5-Linux-x64.zip";
  std::string twitchdl_archive_sha256 = "f2bcee00d0e6da759d97c23767345634cb9cdb10cdff96cfa96f97983d51bf55";
  // The limit its failure text states; tests shorten the limit itself.
  static constexpr int twitchdl_install_time_limit_s = 150;
  int twitchdl_install_time_limit_ms = twitchdl_install_time_limit_s * 1000;
  int twitchdl_kill_confirm_ms = 2000;

  // Clip cuts
  double cut_max_window_s = 300;
  int cut_time_limit_ms = 600000;
  int ytdlp_poll_ms = 500;
  int kick_cut_poll_ms = 250;
  // After the child ended or was killed: how long its output may take to
  // drain, and how long the kill of its group may take to show.
  int cut_drain_limit_ms = 5000;
  int cut_kill_confirm_ms = 5000;
  std::string youtube_apex_domain = "youtube.com";
  std::string youtube_www_host = "www.youtube.com";
  std::string youtube_short_host = "youtu.be";
  std::string twitch_site_domain = "twitch.tv";

  // ---- Native engine: the whisper.cpp server, its model and the editor route ----
  std::string native_engine_folder = "native-whisper";
  std::string native_model_file = "ggml-large-v3-turbo-q8_0.bin";
  std::uint64_t native_model_min_bytes = 104857600;
  // The model's pinned release: a revision of the model repository, its digest and size.
  std::string native_model_url =
      "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/"
      "ggml-large-v3-turbo-q8_0.bin";
  std::string native_model_sha256 = "317eb69c11673c9de1e1f0d459b253999804ec71ac4c23c17ecf5fbe24e259a1";
  std::uint64_t native_model_bytes = 874188075;
  // A server file smaller than this is a broken copy.
  std::uint64_t native_server_min_bytes = 65536;
  std::uint16_t native_engine_port = 17843;
  int native_probe_ms = 100;
  int native_start_rounds = 100;
  int native_round_pause_ms = 100;
  int native_stop_pause_ms = 500;
  int native_stop_time_limit_s = 30;
  int native_download_attempts = 3;
  int native_retry_pause_ms = 1000;  // times the attempt's number
  std::uint64_t editor_audio_max_bytes = 15728640;
  std::uint64_t editor_answer_max_bytes = 4194304;
  int editor_exchange_time_limit_s = 180;
  // How often a running exchange looks whether its page has gone.
  int editor_hang_up_poll_ms = 200;
  // ---- end of the native engine ----

  // Twitch operations: the registry of cancellable operations and their
  // work folders
  std::size_t twitch_registry_capacity = 256;
  int twitch_marker_lifetime_s = 900;
  int twitch_work_dir_remove_attempts = 5;
  int twitch_work_dir_remove_pause_ms = 50;
  // The tool runner: polling, the stderr cap, the work folder's walk, and the
  // limits a job object would set, held here by the tool's process tree
  int twitch_tool_poll_ms = 50;
  int twitch_tool_stop_confirm_ms = 2000;
  std::uint64_t twitch_stderr_cap_bytes = 262144;
  std::size_t twitch_work_dir_max_entries = 4096;
  int twitch_work_dir_max_depth = 8;
  std::size_t twitch_job_max_processes = 8;
  std::uint64_t twitch_process_memory_bytes = 805306368;
  std::uint64_t twitch_job_memory_bytes = 1073741824;
  // yt-dlp runs: metadata and the playlist URL
  int twitch_ytdlp_time_limit_s = 60;
  std::uint64_t twitch_metadata_stdout_cap = 16777216;
  std::uint64_t twitch_metadata_work_dir_cap = 17039360;
  std::uint64_t twitch_playlist_url_stdout_cap = 65536;
  std::uint64_t twitch_playlist_url_work_dir_cap = 2097152;
  // The HLS window downloader: its hosts (the video CDN's and the
  // distribution domain's suffixes), client, deadline and caps. The deadline
  // is the one its failure text states; tests shorten it.
  std::string twitch_video_cdn_suffix = ".ttvnw.net";
  std::string twitch_distribution_suffix = ".cloudfront.net";
  std::string twitch_hls_user_agent = "Brixley Varnet Twitch downloader";
  int twitch_hls_deadline_ms = 180000;
  int twitch_hls_request_limit_ms = 30000;
  std::size_t twitch_playlist_cap_bytes = 2097152;
  std::uint64_t twitch_audio_window_budget_bytes = 124089344;
  // The window pipelines: the runs of TwitchDownloaderCLI, ffprobe and
  // FFmpeg, and how far past the VOD's duration a last window may end
  // (streams and metadata round it differently) before it is refused.
  int twitch_clip_download_time_limit_s = 180;
  int twitch_probe_time_limit_s = 20;
  int twitch_encode_time_limit_s = 120;
  std::uint64_t twitch_media_stdout_cap = 262144;
  std::uint64_t twitch_clip_work_dir_cap = 805306368;
  std::uint64_t twitch_audio_work_dir_cap = 134217728;
  double twitch_duration_slack_s = 1;
};

}  // namespace varnet
