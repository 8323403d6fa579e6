-- Processor load of the host from the counters of /proc/stat: a status-bar segment with the last minutes in its
-- tooltip, and the last hour as a graph in the panel.

plugin = {
    id = "cpu",
    name = "CPU",
    description = "Processor load of the host, from /proc/stat.",
    version = "1.0.0",
    author = "Ovrin",
    category = "system",
    default_interval = 5,
    min_interval = 2,
    data_type = "timeseries",
    retention = "24h",
    statusbar = true,
    statusbar_order = 10,
    api_version = "1",
    settings = {
        {key = "warn", label = "Warning at (%)", type = "number", default = "70"},
        {key = "crit", label = "Critical at (%)", type = "number", default = "90"},
    },
}

function collect(ssh, cfg)
    local out, err = ssh:exec("head -n 1 /proc/stat", 10000)
    if not out then error(err or "/proc/stat could not be read", 0) end
    return out
end

local zero = {total = 0, idle = 0, user = 0, system = 0, iowait = 0}
local previous = nil  -- the counters of the last run: load is the change since then

local function round1(x) return math.floor(x * 10 + 0.5) / 10 end

function transform(raw, cfg)
    local counters = raw:match("^cpu%s+([%d%s]+)")
    if not counters then error("no cpu line in /proc/stat", 0) end
    local f = {}
    for n in counters:gmatch("%d+") do f[#f + 1] = math.tointeger(tonumber(n)) or 0 end
    -- user nice system idle iowait irq softirq steal; guest time is already inside user.
    local now = {total = 0, idle = (f[4] or 0) + (f[5] or 0), user = (f[1] or 0) + (f[2] or 0),
                 system = (f[3] or 0) + (f[6] or 0) + (f[7] or 0), iowait = f[5] or 0}
    for i = 1, math.min(#f, 8) do now.total = now.total + f[i] end
    local base = previous or zero
    if now.total < base.total then base = zero end  -- the host restarted: its counters began again
    previous = now
    local span = now.total - base.total
    local function share(key)
        if span <= 0 then return 0.0 end
        return round1(100 * (now[key] - base[key]) / span)
    end
    local usage = span > 0 and round1(100 * (span - (now.idle - base.idle)) / span) or 0.0
    return {
        usage = usage,
        user = share("user"),
        system = share("system"),
        iowait = share("iowait"),
        _ts = {{series = "cpu", value = usage, unit = "%"}},
    }
end

local function thresholds(cfg)
    return tonumber(cfg.warn) or 70, tonumber(cfg.crit) or 90
end

-- The stored samples of a window; none when the render has no store.
local function history(data, window)
    if type(data.range) ~= "function" then return {} end
    return data:range(window, "cpu")
end

function render_statusbar(util, data, cfg)
    if data.usage == nil then return {label = "CPU", value = "—"} end
    local warn, crit = thresholds(cfg)
    local values = {}
    for _, point in ipairs(history(data, "10m")) do values[#values + 1] = point.v end
    local color = util:threshold_color(data.usage, warn, crit)
    return {
        label = "CPU",
        value = string.format("%.0f%%", data.usage),
        color = color,
        tooltip = {
            text = string.format("CPU %.1f%%", data.usage),
            sparkline = {values = values, color = color, y_min = 0, y_max = 100, show_minmax = true,
                         title = "Last 10 minutes"},
            stats = {
                {label = "User", value = string.format("%.1f%%", data.user or 0)},
                {label = "System", value = string.format("%.1f%%", data.system or 0)},
                {label = "I/O wait", value = string.format("%.1f%%", data.iowait or 0)},
            },
        },
    }
end

function render(ui, data, cfg)
    if data.usage == nil then
        ui:text("Waiting for the first reading of /proc/stat")
        return
    end
    local warn, crit = thresholds(cfg)
    ui:stat_row{cards = {
        {label = "Usage", value = string.format("%.1f", data.usage), unit = "%",
         color = ui:threshold_color(data.usage, warn, crit)},
        {label = "User", value = string.format("%.1f", data.user or 0), unit = "%", color = "blue"},
        {label = "System", value = string.format("%.1f", data.system or 0), unit = "%", color = "blue"},
        {label = "I/O wait", value = string.format("%.1f", data.iowait or 0), unit = "%", color = "blue"},
    }}
    ui:line_graph{title = "CPU, last hour", unit = "%", y_min = 0, y_max = 100, warn = warn, crit = crit,
                  series = {{name = "CPU", color = "blue", data = history(data, "1h")}}}
end
