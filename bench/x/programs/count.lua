local t = os.clock()
local i = 0
while i < 2400000 do i = i + 1 end
print(os.clock() - t, i)
