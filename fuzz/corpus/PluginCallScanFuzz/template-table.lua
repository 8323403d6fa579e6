-- __PLUGIN_NAME__: rows read from the host, shown as a table in the panel.

plugin = {
    id = "__PLUGIN_ID__",
    name = "__PLUGIN_NAME__",
    description = "Rows read from the host.",
    version = "0.1.0",
    author = "",
    category = "custom",
    default_interval = 60,
    min_interval = 10,
    data_type = "snapshot",
    api_version = "1",
}

function collect(ssh, cfg)
    local out, err = ssh:exec("df -P", 10000)
    if not out then error(err or "df -P could not be run", 0) end
    return out
end

function transform(raw, cfg)
    local rows = {}
    for line in raw:gmatch("[^\n]+") do
        local fs, size, used, avail, pct, mount = line:match("^(%S+)%s+(%d+)%s+(%d+)%s+(%d+)%s+(%d+)%%%s+(.+)$")
        if fs then rows[#rows + 1] = {mount, fs, pct .. "%"} end
    end
    return {rows = rows}
end

function render(ui, data, cfg)
    if type(data.rows) ~= "table" or #data.rows == 0 then
        ui:text("Waiting for the first reading")
        return
    end
    ui:table{title = "__PLUGIN_NAME__", columns = {"Mounted on", "File system", "Use"}, rows = data.rows}
end
