-- Aquarium: fish drift across deep water, seaweed sways and bubbles rise from the sand.
screensaver = {
  id = "aquarium",
  name = "Aquarium",
  author = "Ovrin",
  version = "1.0.0",
  description = "Fish drift across deep water while seaweed sways and bubbles rise.",
  fps = 15,
  settings = {
    { key = "speed", label = "Swim speed", type = "number", min = 1, max = 10, default = 3,
      description = "How fast the fish swim" },
    { key = "bubbles", label = "Bubbles", type = "boolean", default = true,
      description = "Let bubbles rise from the sand" },
    { key = "water_color", label = "Water colour", type = "color", default = "#0A3050",
      description = "Colour of the water near the surface" },
    { key = "density", label = "Fish", type = "enum", values = { "few", "some", "many" }, default = "some",
      description = "How many fish swim at once" },
  },
}

local shapes = {}
local fish, bubbles, weeds = {}, {}, {}
local rows, cols = 0, 0
local clock = 0
local water = {}
local seed = 20240601

local function rand()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed / 2147483648
end

local function loadShapes()
  if #shapes > 0 then return end
  local text = load_asset("fish.txt")
  if text then
    for line in text:gmatch("[^\n]+") do
      local right, left = line:match("^(%S+)%s+(%S+)$")
      if right then shapes[#shapes + 1] = { right = right, left = left } end
    end
  end
  if #shapes == 0 then shapes[1] = { right = "><>", left = "<><" } end
end

local function newFish(settings, anywhere)
  local shape = shapes[math.floor(rand() * #shapes) + 1]
  local dir = rand() < 0.5 and 1 or -1
  local width = #shape.right
  local x
  if anywhere then x = rand() * cols elseif dir > 0 then x = -width else x = cols + 1 end
  return {
    x = x,
    y = 2 + math.floor(rand() * math.max(1, rows - 4)),
    dir = dir,
    speed = (0.5 + rand()) * (settings.speed or 3),
    text = dir > 0 and shape.right or shape.left,
    style = { fg = hsv(rand() * 360, 0.7, 1), bg = nil },
  }
end

local function fishCount(settings)
  local per = ({ few = 400, some = 200, many = 90 })[settings.density] or 200
  return math.max(2, math.floor(rows * cols / per))
end

function init(term, settings)
  rows, cols = term:rows(), term:cols()
  loadShapes()
  local surface = settings.water_color or "#0A3050"
  water = {}
  for r = 1, rows do
    water[r] = { bg = lerp_color(surface, "#000000", clamp(map(r, 1, rows, 0, 0.85), 0, 1)) }
  end
  fish = {}
  for i = 1, fishCount(settings) do fish[i] = newFish(settings, true) end
  weeds = {}
  for c = 3, cols - 2, 7 do
    weeds[#weeds + 1] = { col = c + math.floor(rand() * 4), height = 2 + math.floor(rand() * math.max(1, rows / 4)) }
  end
  bubbles = {}
end

local function drawText(term, row, col, text, style)
  for i = 1, #text do
    local c = col + i - 1
    if c >= 1 and c <= cols then
      style.bg = water[row] and water[row].bg
      term:set(row, c, text:sub(i, i), style)
    end
  end
end

function frame(term, dt, settings)
  clock = clock + dt
  for r = 1, rows do term:fill(r, 1, r, cols, " ", water[r]) end
  term:fill(rows, 1, rows, cols, "~", { fg = "#C2A66B", bg = "#3A2E1A" })

  local weedStyle = { fg = "#2E8B57" }
  for _, w in ipairs(weeds) do
    for h = 1, w.height do
      local row = rows - h
      local sway = noise(w.col * 0.3, clock * 0.8 + h * 0.25) > 0.5 and "(" or ")"
      if row >= 1 then
        weedStyle.bg = water[row].bg
        term:set(row, w.col, sway, weedStyle)
      end
    end
  end

  for i, f in ipairs(fish) do
    f.x = f.x + f.dir * f.speed * dt
    if (f.dir > 0 and f.x > cols + 1) or (f.dir < 0 and f.x < -#f.text) then
      fish[i] = newFish(settings, false)
      f = fish[i]
    end
    drawText(term, f.y, math.floor(f.x), f.text, f.style)
  end

  if settings.bubbles ~= false then
    if rand() < 0.3 and #bubbles < cols then
      bubbles[#bubbles + 1] = { x = 1 + math.floor(rand() * cols), y = rows - 1 }
    end
    local kept = {}
    local bubbleStyle = { fg = "#BFE6FF" }
    for _, b in ipairs(bubbles) do
      b.y = b.y - dt * 4
      local row = math.floor(b.y)
      if row >= 1 then
        kept[#kept + 1] = b
        bubbleStyle.bg = water[row].bg
        term:set(row, b.x, row < rows / 3 and "o" or ".", bubbleStyle)
      end
    end
    bubbles = kept
  end
end
