function Main()
  local i = 0
  while i < 2400000 do i = i + 1 end
  return i
end
