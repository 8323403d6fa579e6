-- File-system use of the host from `df -P`, as a table in the plug-in panel.

plugin = {
    id = "disk",
    name = "Disks",
    description = "Size and use of the host's file systems, from df -P.",
    version = "1.0.0",
    author = "Ovrin",
    category = "system",
    default_interval = 60,
    min_interval = 10,
    data_type = "snapshot",
    api_version = "1",
    settings = {
        {key = "warn", label = "Warning at (%)", type = "number", default = "80"},
        {key = "crit", label = "Critical at (%)", type = "number", default = "90"},
    },
}

function collect(ssh, cfg)
    -- df exits non-zero when one mount cannot be read but still lists the others.
    local out, err = ssh:exec("df -P", 15000)
    if not out or out == "" then error(err or "df -P printed nothing", 0) end
    return out
end

-- Memory-backed and virtual file systems say nothing about the disks.
local virtual = {tmpfs = true, devtmpfs = true, udev = true, none = true, overlay = true, efivarfs = true,
                 shm = true}

local function under(mount, root)
    return mount == root or mount:sub(1, #root + 1) == root .. "/"
end

local function skipped(filesystem, mount)
    if virtual[filesystem] then return true end
    for _, root in ipairs({"/proc", "/sys", "/dev", "/run", "/snap"}) do
        if under(mount, root) then return true end
    end
    return false
end

function transform(raw, cfg)
    local filesystems = {}
    for line in (raw .. "\n"):gmatch("([^\n]*)\n") do
        -- Filesystem 1024-blocks Used Available Capacity Mounted-on; the mount point may hold blanks.
        local fsname, blocks, used, avail, pct, mount =
            line:match("^(%S+)%s+(%d+)%s+(%d+)%s+(%d+)%s+(%d+)%%%s+(.-)%s*$")
        if fsname and not skipped(fsname, mount) then
            filesystems[#filesystems + 1] = {
                filesystem = fsname,
                mount = mount,
                size_kb = math.tointeger(tonumber(blocks)) or 0,
                used_kb = math.tointeger(tonumber(used)) or 0,
                available_kb = math.tointeger(tonumber(avail)) or 0,
                used_percent = math.tointeger(tonumber(pct)) or 0,
            }
        end
    end
    if #filesystems == 0 then error("df -P listed no file system", 0) end
    return {filesystems = filesystems}
end

local function size(kib)
    local units = {"KiB", "MiB", "GiB", "TiB", "PiB"}
    local value, unit = kib, 1
    while value >= 1024 and unit < #units do
        value = value / 1024
        unit = unit + 1
    end
    return string.format(unit == 1 and "%.0f %s" or "%.1f %s", value, units[unit])
end

function render(ui, data, cfg)
    local list = data.filesystems
    if type(list) ~= "table" or #list == 0 then
        ui:text("Waiting for the first reading of df -P")
        return
    end
    local warn, crit = tonumber(cfg.warn) or 80, tonumber(cfg.crit) or 90
    local rows = {}
    local bars = {}
    for _, f in ipairs(list) do
        rows[#rows + 1] = {f.mount, f.filesystem, size(f.size_kb), size(f.used_kb), size(f.available_kb),
                           f.used_percent .. "%"}
        bars[#bars + 1] = {label = f.mount, value = f.used_percent, unit = "%",
                           color = ui:threshold_color(f.used_percent, warn, crit)}
    end
    ui:bar_chart{title = "Use", y_min = 0, y_max = 100, warn = warn, crit = crit, bars = bars}
    ui:table{
        title = "File systems",
        columns = {{header = "Mounted on", sortable = true}, "File system", "Size", "Used", "Available",
                   {header = "Use", sortable = true}},
        rows = rows,
    }
end
