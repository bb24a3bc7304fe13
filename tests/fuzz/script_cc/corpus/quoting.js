s='@if'; r=/@x[/]/g; // @end
//@cc_on
//@set @z = (1+2)*3 >> 1
z=@z