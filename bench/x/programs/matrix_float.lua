local function matrix(n, seed, scale)
  local m = {}
  for i = 0, n - 1 do
    local row = {}
    for j = 0, n - 1 do row[#row + 1] = ((i * n + j + seed) % 7 - 3) * scale end
    m[#m + 1] = row
  end
  return m
end
function Main()
  local n = 60
  local a, b, c = matrix(n, 1, 0.5), matrix(n, 2, 1), {}
  for i = 1, n do
    local ai = a[i]
    local row = {}
    for j = 1, n do
      local s = 0.0
      for k = 1, n do s = s + ai[k] * b[k][j] end
      row[#row + 1] = s
    end
    c[#c + 1] = row
  end
  local total = 0.0
  for _, row in ipairs(c) do for _, v in ipairs(row) do total = total + v * 0.25 end end
  return total
end
