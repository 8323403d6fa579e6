-- Memory and swap use of the host from /proc/meminfo: a status-bar segment and gauges in the panel.

plugin = {
    id = "memory",
    name = "Memory",
    description = "Memory and swap use of the host, from /proc/meminfo.",
    version = "1.0.0",
    author = "Ovrin",
    category = "system",
    default_interval = 10,
    min_interval = 2,
    data_type = "snapshot",
    statusbar = true,
    statusbar_order = 20,
    api_version = "1",
    settings = {
        {key = "warn", label = "Warning at (%)", type = "number", default = "80"},
        {key = "crit", label = "Critical at (%)", type = "number", default = "95"},
    },
}

function collect(ssh, cfg)
    local out, err = ssh:exec("cat /proc/meminfo", 10000)
    if not out then error(err or "/proc/meminfo could not be read", 0) end
    return out
end

local function round1(x) return math.floor(x * 10 + 0.5) / 10 end

function transform(raw, cfg)
    local kb = {}
    for key, value in raw:gmatch("([%w_()]+):%s*(%d+)") do kb[key] = math.tointeger(tonumber(value)) or 0 end
    local total = kb.MemTotal
    if not total or total <= 0 then error("no MemTotal in /proc/meminfo", 0) end
    -- Older kernels lack MemAvailable: free memory plus what the caches would give back.
    local available = kb.MemAvailable or ((kb.MemFree or 0) + (kb.Buffers or 0) + (kb.Cached or 0))
    available = math.min(available, total)
    local used = total - available
    local swapTotal = kb.SwapTotal or 0
    local swapUsed = math.max(swapTotal - (kb.SwapFree or 0), 0)
    return {
        total_kb = total,
        available_kb = available,
        used_kb = used,
        used_percent = round1(100 * used / total),
        swap_total_kb = swapTotal,
        swap_used_kb = swapUsed,
        swap_percent = swapTotal > 0 and round1(100 * swapUsed / swapTotal) or 0.0,
    }
end

-- 8048576 kB -> "7.7 GiB"
local function size(kib)
    local units = {"KiB", "MiB", "GiB", "TiB"}
    local value, unit = kib, 1
    while value >= 1024 and unit < #units do
        value = value / 1024
        unit = unit + 1
    end
    return string.format(unit == 1 and "%.0f %s" or "%.1f %s", value, units[unit])
end

local function thresholds(cfg)
    return tonumber(cfg.warn) or 80, tonumber(cfg.crit) or 95
end

function render_statusbar(util, data, cfg)
    if data.used_percent == nil then return {label = "MEM", value = "—"} end
    local warn, crit = thresholds(cfg)
    local stats = {
        {label = "Used", value = size(data.used_kb) .. " of " .. size(data.total_kb)},
        {label = "Available", value = size(data.available_kb)},
    }
    if data.swap_total_kb > 0 then
        stats[#stats + 1] = {label = "Swap", value = size(data.swap_used_kb) .. " of " .. size(data.swap_total_kb)}
    end
    return {
        label = "MEM",
        value = string.format("%.0f%%", data.used_percent),
        color = util:threshold_color(data.used_percent, warn, crit),
        tooltip = {text = string.format("Memory %.1f%% used", data.used_percent), stats = stats},
    }
end

function render(ui, data, cfg)
    if data.used_percent == nil then
        ui:text("Waiting for the first reading of /proc/meminfo")
        return
    end
    local warn, crit = thresholds(cfg)
    ui:row(function(ui)
        ui:gauge{label = "Memory", value = data.used_percent, warn = warn, crit = crit}
        if data.swap_total_kb > 0 then
            ui:gauge{label = "Swap", value = data.swap_percent, warn = warn, crit = crit}
        end
    end)
    ui:stat_row{cards = {
        {label = "Used", value = size(data.used_kb), color = ui:threshold_color(data.used_percent, warn, crit)},
        {label = "Available", value = size(data.available_kb), color = "blue"},
        {label = "Total", value = size(data.total_kb), color = "blue"},
    }}
end
