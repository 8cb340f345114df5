function Main()
  local s = ""
  for i = 0, 4999 do s = s .. tostring(i) .. "," end
  return #s
end
