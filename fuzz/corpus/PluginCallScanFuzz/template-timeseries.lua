-- __PLUGIN_NAME__: one number of the host per interval, kept as a time series and drawn as a graph.

plugin = {
    id = "__PLUGIN_ID__",
    name = "__PLUGIN_NAME__",
    description = "A value of the host over time.",
    version = "0.1.0",
    author = "",
    category = "custom",
    default_interval = 10,
    min_interval = 2,
    data_type = "timeseries",
    retention = "24h",
    statusbar = true,
    api_version = "1",
}

function collect(ssh, cfg)
    local out, err = ssh:exec("cat /proc/loadavg", 10000)
    if not out then error(err or "/proc/loadavg could not be read", 0) end
    return out
end

function transform(raw, cfg)
    return {value = tonumber(raw:match("^(%S+)")) or 0}
end

local function history(data, window)
    if type(data.range) ~= "function" then return {} end
    return data:range(window, "value")
end

function render_statusbar(util, data, cfg)
    if data.value == nil then return {label = "__PLUGIN_NAME__", value = "—"} end
    return {label = "__PLUGIN_NAME__", value = string.format("%.2f", data.value)}
end

function render(ui, data, cfg)
    if data.value == nil then
        ui:text("Waiting for the first reading")
        return
    end
    ui:line_graph{title = "__PLUGIN_NAME__, last hour",
                  series = {{name = "__PLUGIN_NAME__", color = "blue", data = history(data, "1h")}}}
end
