-- __PLUGIN_NAME__: a snapshot of the host, read once per interval and shown as cards in the panel.

plugin = {
    id = "__PLUGIN_ID__",
    name = "__PLUGIN_NAME__",
    description = "A snapshot of the host.",
    version = "0.1.0",
    author = "",
    category = "custom",
    default_interval = 60,
    min_interval = 10,
    data_type = "snapshot",
    api_version = "1",
}

function collect(ssh, cfg)
    local out, err = ssh:exec("uname -n; cat /proc/loadavg", 10000)
    if not out then error(err or "the host could not be read", 0) end
    return out
end

function transform(raw, cfg)
    local host, load = raw:match("^([^\n]*)\n(%S+)")
    return {host = host or "", load = tonumber(load) or 0}
end

function render(ui, data, cfg)
    if data.host == nil then
        ui:text("Waiting for the first reading")
        return
    end
    ui:stat_row{cards = {
        {label = "Host", value = data.host, color = "blue"},
        {label = "Load", value = string.format("%.2f", data.load), color = "blue"},
    }}
end
