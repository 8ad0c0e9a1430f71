// tabulo-bench-shell: the measuring end of the shell benchmarks (bench/shell_bench.mjs drives it).
//   startup        the application; prints "painted" once window "main" has rendered its page, then ends
//   startup-bare   a bare web view loading an empty page from a custom scheme; prints "painted" likewise
//   bare-hold      the same bare web view, kept open after "painted" until the process is ended (the memory
//                  benchmark's baseline, bench/memory_bench.mjs)
//   bridge         the application with one extra command that answers a table of text cells; once "main"
//                  has painted, its page times command replies against its own JSON.parse and the result
//                  is printed as JSON
// Not shipped.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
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
  prefer_cpu_rendering_without_gpu();  // the same renderer choice as the application
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "tabulo", serve_empty, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_context(context);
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

// The page's measurement: each call goes the way BackendApi's does (fetch, then the reply's JSON), timed
// from the call to the parsed object; the baseline is JSON.parse of the same text in the same page. A
// frame counter runs alongside to show whether the page kept painting.
const char* kBridgeBench = R"js(
const invoke = async (cmd, args) => {
  const r = await fetch("ipc://localhost/" + cmd, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(args) });
  const v = await r.json();
  if (!r.ok) throw v;
  return v;
};
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const out = {};
for (const [name, rows, runs] of [["2MB", 10000, 15], ["20MB", 100000, 7]]) {
  const args = { rows: String(rows) };
  const text = await (await fetch("ipc://localhost/bench_rows", { method: "POST", body: JSON.stringify(args) })).text();
  const invokeMs = [], parseMs = [], gaps = [], frames = [], transferMs = [];
  for (let i = 0; i < runs; i++) {
    let last = performance.now(), gap = 0, count = 0, on = true;
    const frame = (t) => { gap = Math.max(gap, t - last); last = t; count++; if (on) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    const t0 = performance.now();
    const value = await invoke("bench_rows", args);
    const t1 = performance.now();
    on = false;
    if (value.rows.length !== rows) throw new Error("wrong reply");
    invokeMs.push(t1 - t0); gaps.push(gap); frames.push(count);
    const r0 = performance.now();
    await (await fetch("ipc://localhost/bench_rows", { method: "POST", body: JSON.stringify(args) })).arrayBuffer();
    transferMs.push(performance.now() - r0);
    const p0 = performance.now();
    JSON.parse(text);
    parseMs.push(performance.now() - p0);
    await new Promise((r) => setTimeout(r, 50));
  }
  out[name] = { bytes: text.length, invokeMs: median(invokeMs), transferMs: median(transferMs), parseMs: median(parseMs), maxFrameGapMs: median(gaps), frames: median(frames) };
}
return out;
)js";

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

int run_app(bool bridge) {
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
  const Status status = shell.run(app_context(), [&app] {
    if (auto st = setup_step(app); !st.ok()) fatal("no config dir: " + st.error());
  });
  if (!status.ok()) fatal("error while running Tabulo: " + status.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "startup") return run_app(false);
  if (mode == "startup-bare") return run_bare(false);
  if (mode == "bare-hold") return run_bare(true);
  if (mode == "bridge") return run_app(true);
  std::fputs("usage: tabulo-bench-shell startup|startup-bare|bare-hold|bridge\n", stderr);
  return 2;
}
