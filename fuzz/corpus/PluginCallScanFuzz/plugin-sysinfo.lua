-- The host's kernel, uptime and processor count, shown in the plug-in panel.

plugin = {
    id = "sysinfo",
    name = "System",
    description = "Kernel release, uptime and processor count of the host.",
    version = "1.0.0",
    author = "Ovrin",
    category = "system",
    default_interval = 300,
    min_interval = 60,
    data_type = "snapshot",
    api_version = "1",
}

function collect(ssh, cfg)
    local out, err = ssh:exec("uname -sr; cat /proc/uptime; nproc", 10000)
    if not out then error(err or "the system facts could not be read", 0) end
    return out
end

local function lines(text)
    local result = {}
    for line in (text .. "\n"):gmatch("([^\n]*)\n") do result[#result + 1] = line end
    return result
end

-- 93784 seconds -> "1d 2h 3m"
local function duration(seconds)
    seconds = math.floor(seconds)
    local days = seconds // 86400
    local hours = seconds % 86400 // 3600
    local minutes = seconds % 3600 // 60
    if days > 0 then return string.format("%dd %dh %dm", days, hours, minutes) end
    if hours > 0 then return string.format("%dh %dm", hours, minutes) end
    return string.format("%dm", minutes)
end

function transform(raw, cfg)
    local l = lines(raw)
    local os_name, release = (l[1] or ""):match("^(%S+)%s+(%S+)")
    if not os_name then error("unexpected uname output", 0) end
    local up = tonumber((l[2] or ""):match("^(%d+%.?%d*)"))
    local cpus = tonumber((l[3] or ""):match("^%s*(%d+)"))
    return {
        os = os_name,
        kernel = release,
        uptime_seconds = up and math.floor(up) or 0,
        uptime = up and duration(up) or "",
        cpus = cpus or 0,
    }
end

function render(ui, data, cfg)
    if data.kernel == nil then
        ui:text("Waiting for the first reading of the host")
        return
    end
    ui:stat_row{cards = {
        {label = "Kernel", value = data.kernel, tooltip = data.os, color = "blue"},
        {label = "Uptime", value = data.uptime, color = "blue"},
        {label = "CPUs", value = data.cpus, color = "blue"},
    }}
    ui:text_colored{text = (data.os or "") .. " " .. data.kernel, color = ""}
end
