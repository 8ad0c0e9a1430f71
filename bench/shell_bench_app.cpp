// tabulo-bench-shell: the measuring end of the shell benchmarks (bench/shell_bench.mjs drives it).
//   startup        the application; prints "painted" once window "main" has rendered its page, then ends
//   startup-bare   a bare web view loading an empty page from a custom scheme; prints "painted" likewise
//   bare-hold      the same bare web view, kept open after "painted" until the process is ended (the memory
//                  benchmark's baseline, bench/memory_bench.mjs)
//   bridge         the application with one extra command that answers a table of text cells, showing the
//                  bridge benchmark's page (bench/bridge) in place of its own; once "main" has painted, that
//                  page times command replies against its own JSON.parse and the result is printed as JSON
// Not shipped.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <brotli/encode.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/startup.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/page_assets.h"

namespace {

using namespace tabulo;

const char* kWaitForPaint =
    "return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))));";

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// --- the bare web view ----------------------------------------------------------------------------------

void serve_empty(WebKitURISchemeRequest* request, gpointer) {
  static const char kPage[] = "<!doctype html><html><head><title>bare</title></head><body></body></html>";
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr));
  webkit_uri_scheme_request_finish(request, stream.get(), sizeof kPage - 1, "text/html");
}

int run_bare(bool hold) {
  const bool cpu = prefer_cpu_rendering_without_gpu();  // the same renderer choice as the application
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "tabulo", serve_empty, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (cpu) use_cpu_drawing(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
  gtk_widget_set_size_request(view, 720, 480);
  gtk_container_add(GTK_CONTAINER(window), view);
  static bool keep_open = false;
  keep_open = hold;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     webkit_web_view_call_async_javascript_function(
                         v, kWaitForPaint, -1, nullptr, nullptr, nullptr, nullptr,
                         [](GObject*, GAsyncResult*, gpointer) {
                           say("painted");
                           if (!keep_open) gtk_main_quit();
                         },
                         nullptr);
                   }),
                   nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tabulo://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// --- the application ------------------------------------------------------------------------------------

// The bridge benchmark's page (bench/bridge, built into build/bench/bridge-page) replaces the application's:
// it times the application's own transport. The sizes: name, rows of 10 text cells, runs.
const char* kBridgeBench =
    "return await window.benchBridge([['64KB', 320, 15], ['256KB', 1280, 15], ['1MB', 5000, 15], "
    "['2MB', 10000, 15], ['20MB', 100000, 7]]);";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files of a built page as the shell's asset table (each compressed as the build packs them), with the
// policy that admits its script bundle.
AppContext bench_page_context(const std::filesystem::path& dir) {
  static std::vector<std::string> keys, mimes, packed;
  static std::vector<PageAsset> assets;
  std::vector<std::string> digests;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  keys.reserve(files.size());
  mimes.reserve(files.size());
  packed.reserve(files.size());
  for (const auto& f : files) {
    const std::string raw = read_file(f);
    const std::string key = "/" + std::filesystem::relative(f, dir).generic_string();
    const std::string ext = f.extension().string();
    const std::string mime = ext == ".html" ? "text/html" : ext == ".js" ? "text/javascript" : ext == ".css" ? "text/css" : "application/octet-stream";
    std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 64, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                          reinterpret_cast<const uint8_t*>(raw.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    if (ext == ".js") digests.push_back(script_digest(raw));
    keys.push_back(key);
    mimes.push_back(mime);
    packed.push_back(std::move(out));
    assets.push_back(PageAsset{keys.back(), mimes.back(), reinterpret_cast<const unsigned char*>(packed.back().data()),
                               packed.back().size(), raw.size()});
  }
  AppContext context = app_context();
  context.assets = assets;
  context.content_security_policy = content_security_policy(digests);
  return context;
}

std::function<std::vector<double>()> bench_core_ms;

Json bench_table(std::size_t rows) {
  Json out = Json::object();
  Json columns = Json::array();
  for (int c = 0; c < 10; ++c) columns.push_back(Json{{"name", "col" + std::to_string(c)}, {"typeName", "text"}});
  out["columns"] = std::move(columns);
  Json data = Json::array();
  char cell[32];
  for (std::size_t r = 0; r < rows; ++r) {
    Json row = Json::array();
    for (int c = 0; c < 10; ++c) {
      std::snprintf(cell, sizeof cell, "row %07zu col %d", r, c);
      row.push_back(cell);
    }
    data.push_back(std::move(row));
  }
  out["rows"] = std::move(data);
  out["affected"] = nullptr;
  out["elapsedMs"] = 1.5;
  return out;
}

int run_app(bool bridge, const std::string& page_dir) {
  GtkShellOptions options;
  GtkShell* shell_ptr = nullptr;
  options.on_main_painted = [&shell_ptr, bridge] {
    if (!bridge) {
      say("painted");
      shell_ptr->quit();
      return;
    }
    shell_ptr->run_page_function("main", kBridgeBench, [&shell_ptr](Result<std::string> result) {
      say(result.ok() ? result.value() : "{\"error\":" + to_compact(Json(result.error())) + "}");
      say("{\"coreMs\":" + to_compact(Json(bench_core_ms())) + "}");
      shell_ptr->quit();
    });
  };
  GtkShell shell(options);
  shell_ptr = &shell;
  App app(shell);
  assemble_app(app);
  // The reply text is made once per size and then served as is, so the figures measure the bridge (carrying
  // the text and parsing it in the page), not the building of the table.
  app.dispatcher().add("bench_rows", {{"rows", kText}}, "QueryResult", kNoFlags,
                       [](CommandContext&, std::string rows) -> Result<JsonText> {
                         static std::mutex cache_mutex;
                         static std::map<std::size_t, std::string> cache;
                         const std::size_t n = std::stoul(rows);
                         std::lock_guard lock(cache_mutex);
                         auto it = cache.find(n);
                         if (it == cache.end()) it = cache.emplace(n, to_compact(bench_table(n))).first;
                         return JsonText{it->second};
                       });
  // The core's share of each call: from the dispatcher taking it to the reply text being ready.
  static std::mutex core_mutex;
  static std::vector<double> core_ms;
  shell.set_command_handler([&app](std::string name, Json args, Responder respond) {
    const auto t0 = std::chrono::steady_clock::now();
    app.dispatcher().invoke(name, std::move(args), [t0, respond = std::move(respond)](CommandReply r) {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      {
        std::lock_guard lock(core_mutex);
        core_ms.push_back(ms);
      }
      respond(std::move(r));
    });
  });
  bench_core_ms = [] {
    std::lock_guard lock(core_mutex);
    return core_ms;
  };
  const Status status = shell.run(bridge ? bench_page_context(page_dir) : app_context(), [&app] {
    if (auto st = setup_step(app); !st.ok()) fatal("no config dir: " + st.error());
  });
  if (!status.ok()) fatal("error while running Tabulo: " + status.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "startup") return run_app(false, "");
  if (mode == "startup-bare") return run_bare(false);
  if (mode == "bare-hold") return run_bare(true);
  if (mode == "bridge") return run_app(true, argc > 2 ? argv[2] : "build/bench/bridge-page");
  std::fputs("usage: tabulo-bench-shell startup|startup-bare|bare-hold|bridge [page folder]\n", stderr);
  return 2;
}
