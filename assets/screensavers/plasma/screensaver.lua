-- Plasma: slow colour waves made of value noise, drawn with shade blocks.
screensaver = {
  id = "plasma",
  name = "Plasma",
  author = "Ovrin",
  version = "1.0.0",
  description = "Slowly flowing colour waves.",
  fps = 15,
  settings = {
    { key = "speed", label = "Flow speed", type = "number", min = 0.1, max = 5, default = 1,
      description = "How fast the waves move" },
    { key = "scale", label = "Wave size", type = "number", min = 2, max = 40, default = 12,
      description = "Width of one wave in cells" },
    { key = "blocks", label = "Shade blocks", type = "boolean", default = true,
      description = "Draw with shade characters instead of plain colour" },
  },
}

local palette = {}
local steps = 48
local shades = { " ", "░", "▒", "▓", "█" }
local clock = 0

function init(term, settings)
  palette = {}
  for i = 0, steps - 1 do
    local hue = i * 360 / steps
    palette[i] = { fg = hsv(hue, 0.8, 1), bg = hsv(hue + 40, 0.9, 0.25) }
  end
end

-- Noise is sampled every other column and equal neighbours are drawn as one run: a full window stays well
-- inside a frame's time.
function frame(term, dt, settings)
  clock = clock + dt * (settings.speed or 1)
  local rows, cols = term:rows(), term:cols()
  local scale = settings.scale or 12
  local blocks = settings.blocks ~= false
  local t = clock * 0.5
  for r = 1, rows do
    local y = r / scale * 2
    local runStart, runStyle, runShade = 1, nil, nil
    for c = 1, cols, 2 do
      local x = c / scale
      local v = noise(x + t, y - t * 0.7) * 0.6 + noise(x * 0.5 - t * 0.3, y * 0.5 + 7) * 0.4
      local style = palette[math.floor(v * steps) % steps]
      local shade = blocks and shades[1 + math.floor(((v * 7) % 1) * #shades)] or " "
      if style ~= runStyle or shade ~= runShade then
        if runStyle then term:fill(r, runStart, r, c - 1, runShade, runStyle) end
        runStart, runStyle, runShade = c, style, shade
      end
    end
    if runStyle then term:fill(r, runStart, r, cols, runShade, runStyle) end
  end
end
