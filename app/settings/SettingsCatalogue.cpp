/*
 * Builds the tables of setting definitions, section by section, with each setting's key, type,
 * default, range or choices, and the words shown for it, and hands them to a SettingsManager. Each
 * table is written as one chain of calls on a temporary Section, which collects definitions in
 * call order and gives them up as a vector at the end. Lists known only at run time (colour
 * schemes, themes, screensavers) come in as parameters and become the choices of enum settings.
 * Two entry points register the same sections in the same order and differ only in whether the
 * choice of screensaver is among them. The functions keep no state between calls, apart from one
 * constant list of keys.
 */
#include "app/settings/SettingsCatalogue.h"

#include "app/settings/SettingsManager.h"

#include <algorithm>

namespace ovrin {

namespace {

// Small builders keep the tables below readable: one line per setting.
class Section {
public:
    // The name is stamped on each definition this builder makes. A setting's section therefore
    // comes from the chain it stands in, not from its key: "statusbar.enabled" and
    // "views.plugin_panel_state" both land in "Plugins".
    explicit Section(std::string name) : name_(std::move(name)) {}

    // Needs nothing beyond the common fields, so the range and choice members keep their
    // SettingDef defaults and mean nothing for this type.
    Section& boolean(const char* key, bool def, const char* label, const char* desc) {
        return add(key, SettingType::Bool, def, label, desc);
    }
    // Appends the definition first, then replaces the default 0..100 range on the entry just
    // added. The default is stored as given and not compared with lo and hi, so a changed range
    // needs a look at the default too: the terminal font size has 14 within 8..72.
    Section& integer(const char* key, int32_t def, int32_t lo, int32_t hi, const char* label, const char* desc) {
        add(key, SettingType::Int, def, label, desc);
        defs_.back().intMin = lo;
        defs_.back().intMax = hi;
        return *this;
    }
    // The explicit std::string makes the variant take its string alternative. A bare const char*
    // converts to bool under the variant's older conversion rules, and the default would then be
    // true instead of the text.
    Section& text(const char* key, const char* def, const char* label, const char* desc) {
        return add(key, SettingType::String, std::string(def), label, desc);
    }
    // Stored exactly like text, and only the type tells the two apart. The format isn't checked
    // here, and an empty default is a legal value meaning that no colour of its own is set, as for
    // the accent colour.
    Section& color(const char* key, const char* def, const char* label, const char* desc) {
        return add(key, SettingType::Color, std::string(def), label, desc);
    }
    // The choices are taken by value, so a literal list is moved all the way in while a caller's
    // list of ids is copied once and stays untouched. The default is stored without being looked
    // up in the list; where the ids come from outside, as with "dark" for the theme, it is the
    // caller's list that decides whether the default is one of them.
    Section& choice(const char* key, const char* def, std::vector<std::string> choices, const char* label,
                    const char* desc) {
        // Must come before the choices are set, because back() has to be this new entry and not
        // the setting before it.
        add(key, SettingType::Enum, std::string(def), label, desc);
        defs_.back().choices = std::move(choices);
        return *this;
    }
    // The words the page shows for the last choice setting's values, in their order.
    Section& shown(std::vector<std::string> labels) {
        // Works on whatever definition was added last, so it belongs directly after its choice()
        // call; with another setting in between, the labels would go to that one. On a builder
        // with no definitions yet, back() would be undefined. Labels pair with choices by
        // position: for the bell mode, "visual" shows as "Flash the pane" and "none" as "None".
        // Reordering one list means reordering the other.
        defs_.back().choiceLabels = std::move(labels);
        return *this;
    }
    // Ends a chain. The definitions are moved out into a vector of their own, which is what lets
    // them outlive the temporary Section, destroyed at the end of the same statement. The builder
    // has given up its list after this and isn't meant to be used further.
    std::vector<SettingDef> take() { return std::move(defs_); }

private:
    // The one place where a definition is created, so a field common to all types is set here.
    // Returning the builder itself is what lets the calls be chained, and the new entry being last
    // is what integer(), choice() and shown() rely on.
    Section& add(const char* key, SettingType type, SettingValue def, const char* label, const char* desc) {
        // Starts from SettingDef's own defaults: integers 0..100, floats 0..1, no choices and no
        // labels. Whatever a builder method doesn't set stays that way.
        SettingDef d;
        d.key = key;
        d.label = label;
        d.description = desc;
        d.section = name_;
        d.type = type;
        d.defaultValue = std::move(def);
        // Growing the vector can move its elements, so the other methods reach the entry through
        // defs_.back() afterwards instead of keeping a reference to it across calls.
        defs_.push_back(std::move(d));
        return *this;
    }

    // Copied into each definition, never moved from, since the next setting in the chain needs it
    // again.
    std::string name_;
    // Holds the definitions in the order of the calls, which is the order take() returns them in.
    std::vector<SettingDef> defs_;
};

} // namespace

// The colour scheme ids become the choices as they are, with no labels, so the page makes its
// words from the ids. The cursor shape does carry labels, since "default" there means leaving the
// shape to the server, which the id alone doesn't say. Boolean and colour pairs such as the custom
// cursor colour are two independent settings; nothing in the definitions ties one to the other.
std::vector<SettingDef> makeTerminalSettings(const std::vector<std::string>& colorSchemeIds) {
    return Section("Terminal")
        .integer("terminal.font_size", 14, 8, 72, "Font Size", "Terminal font size in points")
        .integer("terminal.scrollback_lines", 10000, 1000, 100000, "Scrollback Lines", "Number of scrollback lines to retain")
        .choice("terminal.cursor_shape", "default", {"default", "block", "underline", "bar"}, "Cursor Shape", "Cursor style")
        .shown({"Server Default", "Block", "Underline", "Bar"})
        .boolean("terminal.cursor_color_enabled", false, "Custom Cursor Color", "Override cursor color")
        .color("terminal.cursor_color", "#00FF00", "Cursor Color", "Custom cursor color")
        .boolean("terminal.hide_cursor_when_unfocused", true, "Hide Cursor When Unfocused",
                 "Hide the cursor in terminal panes that are not focused")
        .choice("terminal.bell_mode", "visual", {"visual", "none"}, "Bell Mode", "Terminal bell behavior")
        .shown({"Flash the pane", "None"})
        .choice("terminal.color_scheme", "default-dark", colorSchemeIds, "Color Scheme", "Terminal color scheme")
        .boolean("terminal.focus_border_enabled", true, "Focus Border", "Draw a highlight border around the focused pane")
        .color("terminal.focus_border_color", "", "Focus Border Color",
               "Color of the focused pane border (empty = use accent color)")
        .integer("terminal.focus_border_alpha", 200, 0, 255, "Focus Border Opacity",
                 "Opacity of the focused pane border (0 = transparent, 255 = opaque)")
        .boolean("terminal.auto_reconnect", true, "Auto Reconnect", "Automatically reconnect on disconnect")
        .integer("terminal.max_reconnect_attempts", 5, 1, 20, "Max Reconnect Attempts",
                 "Maximum reconnection attempts before giving up")
        .boolean("terminal.auto_copy_on_select", true, "Auto Copy on Select",
                 "Automatically copy text to clipboard when mouse selection is released")
        .boolean("terminal.middle_click_paste", false, "Middle-Click Paste", "Enable pasting with middle mouse button")
        .take();
}

// Builds the single definition through the same chain as the tables, then takes the first and only
// element. front() refers into a temporary vector, but the return value is copied from it before
// that vector is destroyed, so the caller gets a definition of its own.
SettingDef makeScreensaverChoiceSetting(const std::vector<std::string>& screensaverIds) {
    // With no ids at all, the list becomes just "aquarium", so the setting never has an empty list
    // of choices and its default is then among them. A list that isn't empty is used unchanged,
    // and "aquarium" is not added to it.
    std::vector<std::string> savers = screensaverIds.empty() ? std::vector<std::string>{"aquarium"} : screensaverIds;
    // No folder spelled out: the configuration folder moves with OVRIN_CONFIG_DIR, XDG_CONFIG_HOME and a portable
    // installation, and the row's own button opens the one in use.
    return Section("Appearance")
        .choice("screensaver.active_id", "aquarium", std::move(savers), "Active Screensaver",
                "Which screensaver to run when the idle timer fires, among those in the folder Open Folder opens.")
        .take()
        .front();
}

namespace {

// The Appearance section, with the choice of screensaver in its place when the installed ids are given.
std::vector<SettingDef> appearanceSettings(const std::vector<std::string>& themeIds,
                                           const std::vector<std::string>* screensaverIds) {
    // Kept as a local vector rather than returned straight from the chain, because the choice of
    // screensaver may still have to go into the middle. An idle timeout of 300 is five minutes and
    // the upper bound of 86400 is one day; 0 is inside the range because it stands for no timer.
    std::vector<SettingDef> defs = Section("Appearance")
        .integer("ui.font_size", 13, 8, 30, "UI Font Size", "Font size for interface elements")
        .choice("ui.theme", "dark", themeIds, "Theme", "Application color theme")
        .color("ui.accent_color", "", "Accent Color", "Custom accent color override (empty = use theme default)")
        .boolean("ui.show_activity_log", true, "Show Activity Log", "Whether the Activity Log panel is open")
        .boolean("ui.activity_log.show_debug", false, "Activity Log: Show Debug", "Show debug messages in the Activity Log")
        .boolean("ui.activity_log.show_info", true, "Activity Log: Show Info", "Show info messages in the Activity Log")
        .boolean("ui.activity_log.show_warn", true, "Activity Log: Show Warnings", "Show warning messages in the Activity Log")
        .boolean("ui.activity_log.show_error", true, "Activity Log: Show Errors", "Show error messages in the Activity Log")
        .boolean("screensaver.enabled", true, "Enable Screensaver",
                 "Activate an animated screensaver after a period of inactivity")
        .integer("screensaver.idle_seconds", 300, 0, 86400, "Screensaver Idle Timeout (seconds)",
                 "Activate the screensaver after this many seconds with no keyboard or mouse input. 0 disables the "
                 "timer (the screensaver can still be started manually).")
        .text("screensaver.values", "{}", "Screensaver Values",
              "JSON object holding per-screensaver user overrides. Edited via the screensaver settings panel — not "
              "surfaced as a top-level row.")
        .take();
    // A null pointer and an empty list are different cases. Null leaves the row out altogether; an
    // empty list still adds it, with the fallback choice from makeScreensaverChoiceSetting().
    if (screensaverIds) {
        // The place is found by key and not by a fixed index, so settings can be added to the
        // table above without moving the row elsewhere. Renaming "screensaver.values" has to be
        // done here as well.
        const auto values = std::find_if(defs.begin(), defs.end(),
                                         [](const SettingDef& def) { return def.key == "screensaver.values"; });
        // insert() puts the new row before the one found, which gives the order enabled,
        // idle_seconds, active_id, values. Were the key not found, the position would be the end
        // and the row would simply come last.
        defs.insert(values, makeScreensaverChoiceSetting(*screensaverIds));
    }
    return defs;
}

} // namespace

// Passes the address of a reference, which is never null, so the result includes the choice of
// screensaver even when no ids are given.
std::vector<SettingDef> makeAppearanceSettings(const std::vector<std::string>& themeIds,
                                               const std::vector<std::string>& screensaverIds) {
    return appearanceSettings(themeIds, &screensaverIds);
}

// The crash reporting value is stored as "ask", "always" or "disabled"; the labels are only for
// display, so rewording them leaves saved values alone, while changing an id does not.
std::vector<SettingDef> makeGeneralSettings() {
    return Section("General")
        .boolean("general.confirm_close", true, "Confirm on Close", "Ask before closing with active sessions")
        .choice("general.crash_reporting", "ask", {"ask", "always", "disabled"}, "Crash Reporting",
                "Whether to send a report after a crash: ask each time, send it without asking, or never send one")
        .shown({"Ask each time", "Always send", "Never send"})
        .boolean("general.first_run_completed", false, "First Run Completed", "Whether the first-run wizard has been shown")
        .boolean("general.show_tooltip_tour", true, "Show Tooltip Tour", "Show tooltip tour after first-run wizard")
        .text("general.external_editor", "", "External Editor",
              "Path or command for opening source files (e.g. plugin.lua). Empty = OS default.")
        .take();
}

// The frame rate cap is an enum, so "60" and "30" are held as strings beside "display", and code
// that needs the number has to convert it.
std::vector<SettingDef> makePowerSettings() {
    return Section("Power")
        .choice("power.fps_cap", "display", {"display", "60", "30"}, "Frame Rate Cap",
                "Cap rendering during animation and interaction. Match the display follows its refresh rate; 60 "
                "and 30 fps trade smoothness for battery.")
        .shown({"Match the display", "60 fps", "30 fps"})
        .boolean("power.reduce_animations", false, "Reduce Animations",
                 "Terminal cursor stays steady instead of blinking — an idle session then costs ~1 wakeup/s instead "
                 "of ~4/s.")
        .boolean("power.auto_battery_profile", true, "Battery Saver Profile",
                 "On battery power, automatically cap rendering at 60 fps (a stricter Frame Rate Cap you set still "
                 "wins) and reduce animations. Disable to keep your exact settings on battery.")
        .boolean("power.background_throttle", true, "Background Throttle",
                 "Skip rendering entirely while the window is covered, hidden, or minimized. Disable only if you "
                 "capture Ovrin's window while it is obscured.")
        .take();
}

// Sizes are in KiB: the text viewer's 1024 is 1 MiB with a ceiling of 10 MiB, and the image
// preview's 8192 is 8 MiB with a ceiling of 128 MiB. The transfer limit counts SFTP sessions and
// S3 tabs together, although its key starts with "sftp".
std::vector<SettingDef> makeSftpSettings() {
    return Section("SFTP")
        .choice("sftp.double_click_action", "viewer", {"viewer", "editor"}, "Double-Click Action",
                "Action when double-clicking a file")
        .shown({"Open in the viewer", "Open in the external editor"})
        .integer("sftp.viewer_max_size_kb", 1024, 64, 10240, "Viewer Max Size (KiB)",
                 "Maximum file size for the built-in text viewer")
        .integer("sftp.image_viewer_max_size_kb", 8192, 256, 131072, "Image Preview Max Size (KiB)",
                 "Maximum file size for the built-in image preview")
        // Never the desktop's default program: for a script or a launcher that may run the file instead of showing it.
        .text("sftp.external_editor", "", "External Editor",
              "Path to external editor (empty = none; files never open in the desktop's default program)")
        .integer("sftp.max_concurrent_transfers", 2, 1, 4, "Max Concurrent Transfers (SFTP and S3)",
                 "Maximum number of simultaneous file transfers, across all SFTP sessions and S3 tabs")
        .boolean("sftp.preserve_timestamps", true, "Preserve Timestamps", "Preserve file modification times during transfers")
        .take();
}

// The viewer limits repeat the SFTP numbers under keys of their own, so a change to one table
// doesn't reach the other. The page size starts at its upper bound and can only be lowered. Part
// sizes are in MiB: by the rule in its description, at the default of 16 a 40 MiB file goes up as
// parts of 16, 16 and 8, while a 16 MiB file goes in a single request.
std::vector<SettingDef> makeObjectStorageSettings() {
    return Section("Object Storage")
        .integer("s3.viewer_max_size_kb", 1024, 64, 10240, "Viewer Max Size (KiB)",
                 "Maximum object size for the built-in text viewer")
        .integer("s3.image_viewer_max_size_kb", 8192, 256, 131072, "Image Preview Max Size (KiB)",
                 "Maximum object size for the built-in image preview, and how much of an archive is read to list "
                 "what is in it")
        .integer("s3.list_page_size", 1000, 100, 1000, "Listing Page Size",
                 "How many objects are asked for at a time while a folder loads. Stores return at most 1000; lower it "
                 "for a store that is slow to answer. Applies to tabs opened afterwards.")
        .integer("s3.upload_part_size_mb", 16, 5, 128, "Upload Part Size (MiB)",
                 "Files larger than this are uploaded in parts of this size; smaller ones go in a single request. "
                 "Each running upload holds one part in memory. Applies to tabs opened afterwards.")
        .take();
}

// The unit is part of each duration's key and differs from row to row: metrics are kept for 168
// hours (7 days, at most 8760, or 365 days), alert history for 30 days, and the update grace is
// 900 seconds (15 minutes). Zero is allowed only where it has a meaning, as for metrics, where
// nothing is recorded. The keys ending in "_editor" are declared as booleans, so the clusters,
// rules and webhooks their descriptions speak of are not in the setting's value.
std::vector<SettingDef> makeSwarmSettings() {
    return Section("Swarm")
        .boolean("swarm.enabled", true, "Enable Swarm Monitoring",
                 "Monitor the Docker Swarm clusters defined below. Turning this off stops all polling and hides the "
                 "Swarm view, without forgetting anything.")
        .boolean("swarm.clusters_editor", false, "Clusters",
                 "Which clusters to monitor, and the connections to reach each one through.")
        .integer("swarm.metrics_retention_hours", 168, 0, 8760, "Metrics Retention (hours)",
                 "How long cluster metrics are kept for the sparklines. Set to 0 to record none.")
        .boolean("swarm.events_stream_enabled", true, "Use the Docker Events Stream",
                 "Watch `docker events` to reconcile sooner after a change. Purely an accelerator: polling continues "
                 "unchanged if the stream cannot open.")
        .boolean("swarm.alerts.os_notifications", false, "OS Notifications for Alerts",
                 "Also send alerts to the system notification centre, so they arrive when Ovrin is minimised. "
                 "Requires notify-send and a desktop notification service — press Send Test to check what this "
                 "machine can actually do.")
        .boolean("swarm.alerts.sound", false, "Play a Sound for Alerts",
                 "Play a short cue when an alert fires. Three sounds, one per severity, so they can be told apart "
                 "without looking. Never plays for Info, and never when an alert resolves.")
        .choice("swarm.alerts.sound_min_severity", "warning", {"warning", "critical"}, "Sound Minimum Severity",
                "The quietest alert worth an audible cue.")
        .shown({"Warning", "Critical"})
        .integer("swarm.converge_watch_sec", 90, 10, 900, "Convergence Watch (seconds)",
                 "After a change, how long to poll faster and show what was asked for beside what is actually "
                 "running. Past this Ovrin says the change did not land, with the reason.")
        .boolean("swarm.alerts.rules_editor", false, "Alert Rules",
                 "Which conditions raise an alert, against which services and nodes.")
        .boolean("swarm.alerts.allow_commands", false, "Allow Alerts to Run Local Commands",
                 "Let alert rules run a program on this machine. Alert data is passed in environment variables and "
                 "never as command arguments, and no shell is involved — but this still lets a remote cluster's "
                 "state start a local process. Leave off unless you need it.")
        .integer("swarm.alerts.state_retention_days", 30, 1, 365, "Alert History Retention (days)",
                 "How long resolved alert history is kept. Active alerts are never pruned by age.")
        .integer("swarm.poll_interval_sec", 10, 3, 300, "Poll Interval (seconds)",
                 "How often to read cluster identity, services and nodes. Applies to clusters that have not set their "
                 "own interval, and takes effect without a restart.")
        .integer("swarm.task_poll_interval_sec", 30, 5, 600, "Task Poll Interval (seconds)",
                 "How often to read the task list. Slower than the main poll on purpose: it is the largest payload "
                 "and the one that grows with the size of the cluster.")
        .text("swarm.docker_command", "docker", "Docker Command",
              "How to invoke docker on a manager — `docker`, or `sudo -n docker` where the SSH user is not in the "
              "docker group. Used by clusters that have not set their own.")
        .integer("swarm.max_log_tails", 2, 0, 2, "Concurrent Log Tails",
                 "How many `service logs --follow` tabs may run at once. Each one holds an SSH session open, so this "
                 "is a real resource and not a preference.")
        .boolean("swarm.alerts.enabled", true, "Enable Alerts",
                 "Evaluate alert rules against each poll. Off means no alerts are raised, delivered or recorded — the "
                 "dashboard still shows what the cluster is doing.")
        .boolean("swarm.alerts.toast", true, "Show Alert Toasts", "Raise an in-app notification when an alert fires.")
        .choice("swarm.alerts.group_by", "severity", {"severity", "severity_node", "none"}, "Group Alerts By",
                "How simultaneous alerts are combined into one notification. One dead node takes every service on it "
                "with it, and forty separate toasts teach an operator to ignore toasts.")
        .shown({"Severity", "Severity and node", "No grouping"})
        .integer("swarm.alerts.update_grace_sec", 900, 60, 7200, "Rolling Update Grace (seconds)",
                 "How long a service being updated is excused from alerting. Measured from when the update started; "
                 "past it the alert fires anyway.")
        .integer("swarm.alerts.drain_grace_sec", 300, 60, 7200, "Node Drain Grace (seconds)",
                 "The same bargain for a node being drained: expected while it is happening, alerting if it does not "
                 "finish.")
        .integer("swarm.alerts.max_notifications_per_minute", 6, 1, 60, "Maximum Notifications per Minute",
                 "Per cluster, counted over a real sixty-second window. Anything over the cap is folded into a single "
                 "summary rather than dropped silently.")
        .boolean("swarm.alerts.webhooks_enabled", false, "Send Alerts to Webhooks",
                 "Post alerts to Slack, Discord or a generic endpoint.")
        .boolean("swarm.alerts.webhooks_editor", false, "Webhooks",
                 "Where alerts are posted, and what they look like when they arrive.")
        .text("swarm.alerts.sound_critical", "", "Critical Alert Sound",
              "A WAV file to play for critical alerts instead of the bundled cue. Leave empty to use the one Ovrin "
              "ships.")
        .take();
}

// The last check time and the feed serial are numbers held as text, hence the default "0" in
// quotes. An integer setting is an int32_t and ends at 2147483647, a Unix time reached in January
// 2038; text has no such bound, but whoever reads it must parse it.
std::vector<SettingDef> makeUpdatesSettings() {
    return Section("Updates")
        .boolean("updates.check_enabled", true, "Check for Updates", "Automatically check for updates on launch")
        .text("updates.last_check_time", "0", "Last Check Time", "Unix timestamp of last update check")
        .text("updates.dismissed_version", "", "Dismissed Version", "Version the user dismissed the update banner for")
        .text("updates.feed_serial", "0", "Accepted Update Feed",
              "Serial of the newest update feed accepted; an older feed is refused")
        .text("updates.manifest_url", kDefaultUpdateManifestUrl, "Update Server URL",
              "URL of the update manifest (latest.json)")
        .text("updates.signing_public_key", "", "Update Signing Key",
              "Base64 of the Ed25519 public key that signs the update manifest; updates stay off while it is empty")
        .take();
}

// A setting value has no list or map alternative, so sets of plugin ids are packed into one
// comma-separated string and the panel state into a JSON object, whose default "{}" already parses
// as an empty map. Both hour counts go up to 168, which is one week.
std::vector<SettingDef> makePluginsSettings() {
    return Section("Plugins")
        .boolean("plugins.enabled", true, "Enable Plugins", "Enable the plugin system for collecting server information")
        .integer("plugins.max_channels_per_connection", 3, 1, 10, "Max Channels Per Connection",
                 "Maximum concurrent exec channels per SSH connection for plugins")
        .text("plugins.disabled", "", "Disabled Plugins", "Comma-separated list of disabled plugin IDs")
        .text("plugins.defaults_applied", "", "Plugin Defaults Already Applied",
              "Internal: comma-separated plugin IDs whose default_disabled metadata has already been honored. "
              "Prevents re-disabling a plugin the user has explicitly enabled.")
        .boolean("plugins.update_check.enabled", true, "Check for plugin updates",
                 "Periodically check upstream for newer versions of URL-installed plugins. Updates are surfaced as a "
                 "badge in Plugin Manager — the user always confirms via the install preview before anything is "
                 "replaced.")
        .text("plugins.marketplace.index_url", kDefaultPluginIndexUrl, "Marketplace index URL",
              "HTTPS URL of the marketplace index JSON document fetched by the Browse Marketplace tab in Plugin "
              "Manager. Use the Reset button to snap back to the official registry after pointing at a private / "
              "test index.")
        .integer("plugins.marketplace.cache_ttl_hours", 24, 1, 168, "Marketplace cache TTL (hours)",
                 "How long the marketplace index is considered fresh after fetching. After this, the next Browse-tab "
                 "open re-fetches with If-Modified-Since revalidation.")
        .integer("plugins.update_check.interval_hours", 6, 1, 168, "Update check interval (hours)",
                 "How often the background updater re-probes plugin source URLs. Each launch always triggers a check; "
                 "this controls the cadence for long-running sessions.")
        .text("views.plugin_panel_state", "{}", "Plugin Panel State (per profile)",
              "Internal: JSON map { \"<profile_id>\": [\"<plugin-id>\", ...] } recording which plugin view panels "
              "were open per connection profile. Restored on next connect.")
        .boolean("statusbar.enabled", true, "Per-Pane Status Bar",
                 "Show a status bar at the bottom of each terminal pane with connection and plugin info")
        .take();
}

// The keys are written out again by hand and must match the tables above letter for letter; after
// a rename there, an entry left as it was would match no setting. Being listed here doesn't remove
// a definition: these settings are still built and registered with their defaults. The list is
// created on the first call and lives until the program ends, so callers may keep the reference.
const std::vector<std::string>& hiddenSettingKeys() {
    static const std::vector<std::string> kKeys = {
        "terminal.cursor_color_enabled", "terminal.cursor_color",   "ui.show_activity_log",
        "screensaver.values",            "general.first_run_completed", "general.show_tooltip_tour",
        "updates.last_check_time",       "updates.dismissed_version", "updates.feed_serial", "plugins.enabled",
        "plugins.disabled",              "plugins.defaults_applied",  "views.plugin_panel_state",
        "updates.signing_public_key"};
    return kKeys;
}

namespace {

// Holds the one order of registration, shared by both public functions, so a new section added
// here reaches both. The screensaver pointer is only passed on, with null meaning that the row is
// left out.
void addSections(SettingsManager& settings, const std::vector<std::string>& colorSchemeIds,
                 const std::vector<std::string>& themeIds, const std::vector<std::string>* screensaverIds) {
    settings.addSection(makeTerminalSettings(colorSchemeIds));
    // Calls the internal builder and not makeAppearanceSettings(), whose reference parameter has
    // no way to say that there is no list.
    settings.addSection(appearanceSettings(themeIds, screensaverIds));
    settings.addSection(makeGeneralSettings());
    settings.addSection(makePowerSettings());
    settings.addSection(makeSftpSettings());
    settings.addSection(makeObjectStorageSettings());
    settings.addSection(makeSwarmSettings());
    settings.addSection(makeUpdatesSettings());
    settings.addSection(makePluginsSettings());
}

} // namespace

// Registers the complete set. An empty list of screensavers still counts as a list here and yields
// the row with its fallback choice.
void addAllSettingSections(SettingsManager& settings, const std::vector<std::string>& colorSchemeIds,
                           const std::vector<std::string>& themeIds, const std::vector<std::string>& screensaverIds) {
    addSections(settings, colorSchemeIds, themeIds, &screensaverIds);
}

// Registers the same sections with "screensaver.active_id" as the only setting left out;
// makeScreensaverChoiceSetting() builds exactly that definition by itself once the ids are known.
// Until it is registered, the store hasn't been given a definition for that key by this call.
void addSettingSectionsBeforeScreensaverList(SettingsManager& settings, const std::vector<std::string>& colorSchemeIds,
                                             const std::vector<std::string>& themeIds) {
    addSections(settings, colorSchemeIds, themeIds, nullptr);
}

} // namespace ovrin
