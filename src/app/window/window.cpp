// The window module: the program's one window on GTK and WebKitGTK, reached through one C entry point.

#include "app/window.hpp"

#include <signal.h>

#include <cstdio>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/address.hpp"
#include "app/error_page.hpp"
#include "app/icons.hpp"
#include "app/navigation.hpp"
#include "app/version.hpp"
#include "app/window/downloads.hpp"

namespace movra::app {
namespace {

constexpr int window_width = 1280;
constexpr int window_height = 860;
constexpr int min_width = 900;
constexpr int min_height = 600;

void open_in_browser(const char* address) {
    // Asynchronous: the window does not wait for the browser, and a failure changes nothing here.
    g_app_info_launch_default_for_uri_async(address, nullptr, nullptr, nullptr, nullptr);
}

bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

// The page's own answers show in the window; an attachment, or what the window cannot show, is saved
// as a download, as a browser does (the service answers its recordings as attachments).
gboolean decide_response(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
    if (is_attachment(webkit_response_policy_decision_get_response(decision)) ||
        !webkit_response_policy_decision_is_mime_type_supported(decision)) {
        webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    }
    return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Requests for a new window open none. A link to an outside web address that asks for one
        // (target=_blank) opens in the browser; a script's window.open and everything else reach neither.
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
            new_window_for(address ? address : "") == Navigation::open_in_browser) {
            open_in_browser(address);
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    switch (navigation_for(address ? address : "")) {
        case Navigation::load: webkit_policy_decision_use(decision); return TRUE;
        case Navigation::open_in_browser:
            open_in_browser(address);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case Navigation::cancel: webkit_policy_decision_ignore(decision); return TRUE;
    }
    return TRUE;
}

void set_default_icons() {
    GList* list = nullptr;
    for (const auto& icon : icon_pngs()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) break;
        if (gdk_pixbuf_loader_write(loader, icon.data(), icon.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
                list = g_list_append(list, g_object_ref(pixbuf));
            }
        }
        g_object_unref(loader);
    }
    // A window without the icons still opens; nothing is reported.
    if (list) gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
}

void name_program() {
    // Matches the desktop entry and the icon name, so the desktop pairs the window with both.
    g_set_prgname("movra-studio");
    g_set_application_name(product_name.data());
}

// Ctrl-C in the terminal, or a session that ends, closes the window as its close button would, so
// the service stops before the process ends.
gboolean close_on_signal(gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
    return G_SOURCE_REMOVE;
}

int run_window(const WindowOptions& options) {
    name_program();
    if (!gtk_init_check(nullptr, nullptr)) return window_no_display;
    auto finish = [&](int code) {
        if (options.on_exit) options.on_exit();
        return code;
    };
    auto started = options.start();
    std::string address;
    if (started) {
        address = *started;
    } else {
        std::fputs(start_error_line(started.error()).c_str(), stderr);
        address = error_page_address(started.error());
    }
    if (!split_address(address)) {
        std::fprintf(stderr, "Movra Studio could not start: no address to open: %s\n", address.c_str());
        return finish(1);
    }
    set_default_icons();

    WebKitWebContext* context = webkit_web_context_get_default();
    gulong download_handler = save_downloads_in_user_folder(context);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), window_title.data());
    gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
    GdkGeometry hints{};
    hints.min_width = min_width;
    hints.min_height = min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    // The title is never taken from the page: nothing listens to the web view's title.
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    const guint on_interrupt = g_unix_signal_add(SIGINT, close_on_signal, window);
    const guint on_terminate = g_unix_signal_add(SIGTERM, close_on_signal, window);
    // The program blocks them in every thread it starts; this one takes them, for the handlers above.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());

    gtk_main();

    // Whichever of the two fired has removed itself; the other goes now.
    for (guint source : {on_interrupt, on_terminate}) {
        if (GSource* pending = g_main_context_find_source_by_id(nullptr, source)) g_source_destroy(pending);
    }
    g_signal_handler_disconnect(context, download_handler);
    return finish(0);
}

}  // namespace
}  // namespace movra::app

extern "C" __attribute__((visibility("default"))) int movra_window_run(const movra::app::WindowOptions* options) {
    return movra::app::run_window(*options);
}
