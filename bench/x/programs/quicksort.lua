local function sort(a, lo, hi)
  if lo >= hi then return end
  local p = a[(lo + hi) // 2]
  local i, j = lo, hi
  while i <= j do
    while a[i] < p do i = i + 1 end
    while a[j] > p do j = j - 1 end
    if i <= j then
      local t = a[i]
      a[i] = a[j]
      a[j] = t
      i = i + 1
      j = j - 1
    end
  end
  sort(a, lo, j)
  sort(a, i, hi)
end
function Main()
  local a = {}
  local seed = 12345
  for k = 0, 29999 do
    seed = (seed * 1103515245 + 12345) % 2147483648
    a[k] = seed
  end
  sort(a, 0, #a)
  for k = 1, 29999 do
    if a[k - 1] > a[k] then error("unsorted") end
  end
  return a[0] + a[29999]
end
