-- __PLUGIN_NAME__: the newest lines of a log file of the host, kept as log entries.

plugin = {
    id = "__PLUGIN_ID__",
    name = "__PLUGIN_NAME__",
    description = "The newest lines of a log file.",
    version = "0.1.0",
    author = "",
    category = "custom",
    default_interval = 30,
    min_interval = 5,
    data_type = "log",
    retention = "24h",
    api_version = "1",
    settings = {
        {key = "path", label = "Log file", type = "string", default = "/var/log/syslog"},
    },
}

function collect(ssh, cfg)
    local path = type(cfg.path) == "string" and cfg.path or "/var/log/syslog"
    local out, err = ssh:exec("tail -n 50 -- '" .. path:gsub("'", "'\\''") .. "'", 10000)
    if not out then error(err or "the log could not be read", 0) end
    return out
end

function transform(raw, cfg)
    local logs = {}
    for line in (raw .. "\n"):gmatch("([^\n]*)\n") do
        if line ~= "" then logs[#logs + 1] = {level = "info", message = line} end
    end
    return {new_lines = #logs, _logs = logs}
end

function render(ui, data, cfg)
    local entries = {}
    if type(data.latest_logs) == "function" then
        local newest = data:latest_logs(200)
        for i = #newest, 1, -1 do entries[#entries + 1] = newest[i] end
    end
    if #entries == 0 then
        ui:text("No lines yet")
        return
    end
    ui:log_viewer{title = "__PLUGIN_NAME__", entries = entries}
end
