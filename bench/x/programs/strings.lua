local t = os.clock()
local s = ""
for i = 0, 4999 do s = s .. tostring(i) .. "," end
print(os.clock() - t, #s)
